// The reference of the grid benchmarks: one page's cells in a bare <table>,
// built with textContent. It runs in the page, so its source is handed to it:
// through page.evaluate in Chromium, as a placeholder of the window script.
export function plainTable(columns, rows) {
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const column of columns) head.appendChild(document.createElement('th')).textContent = column;
  const body = table.createTBody();
  for (const row of rows) {
    const line = body.insertRow();
    for (const column of columns) line.insertCell().textContent = row[column] === null ? 'NULL' : String(row[column]);
  }
  return table;
}
