# Joins the explorer's parts into one script: cmake -DOUT=… -DDIR=… -DPARTS=a.js,b.js -P this file.
string(REPLACE "," ";" parts "${PARTS}")
set(script "/*
 * The explorer: sidebar, overview, structure, browse grid and the Ask workspace.
 * It talks to the host only through `ajax` (form posts that the transport bridge
 * answers). Every text that comes from a database, a profile or an error reaches the
 * DOM as text: through textContent, or through escapeHtml where markup is built.
 *
 * Built from ui/js/admin/ (one file per concern); edit the parts, not this file.
 */
(function (root) {
  'use strict';

")
foreach(part ${parts})
  file(READ ${DIR}/${part} body)
  string(APPEND script "  /* ==== ${part} ==== */\n${body}")
endforeach()
string(APPEND script "})(typeof window !== 'undefined' ? window : globalThis);\n")
file(WRITE ${OUT}.tmp "${script}")
file(RENAME ${OUT}.tmp ${OUT})
