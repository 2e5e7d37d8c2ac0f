// One row of the benchmark table, in the columns build/bench/quillbox_bench
// prints, so that the page benchmarks' results join its table in scripts/bench.
const left = (text, width) => String(text).padEnd(width);
const right = (value, width, digits) => value.toFixed(digits).padStart(width);

// Times in milliseconds; "MISSED" ends the row when the ratio is above the goal.
export function tableRow(area, what, oursMs, referenceMs, who, goal) {
  const ratio = oursMs / referenceMs;
  return `${left(area, 11)} ${left(what, 46)} ${right(oursMs, 8, 2)} ms ${right(referenceMs, 8, 2)} ms ` +
    `${left(who, 9)} ${right(ratio, 6, 2)} ${right(goal, 6, 2)}${ratio > goal ? '  MISSED' : ''}`;
}
