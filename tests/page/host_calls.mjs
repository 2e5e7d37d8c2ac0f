// The page tests' ways into the shell's interface of the page under test: calling a
// host command from inside the page, and standing between the page and the shell.

/* Calls a host command from inside the page, the way the page's own code does. */
export async function invoke(page, command, args = {}) {
  return page.evaluate(([c, a]) => window.__QUILLBOX__.invoke(c, a), [command, args]);
}

/* Puts `wrap` between the page and the shell for every later load of the page. In the page,
   `prepare(option)` runs once before the page's own scripts, and each host call goes through
   `wrap(real, command, args, option)`, where `real` is the shell's own invoke. Both are sent to
   the page as text, so they may use only their arguments and the page's globals; `option` must
   be JSON. */
export async function wrapHostInvoke(page, { prepare = () => {}, wrap }, option = null) {
  await page.addInitScript(`(${installWrap})(${prepare}, ${wrap}, ${JSON.stringify(option)});`);
}

/* Runs in the page. The shell's interface is injected after the init scripts, so it is wrapped
   when it arrives. */
function installWrap(prepare, wrap, option) {
  prepare(option);
  let shell;
  Object.defineProperty(window, '__QUILLBOX__', {
    configurable: true,
    get: () => shell,
    set: (injected) => {
      const real = injected.invoke.bind(injected);
      shell = { invoke: (command, args) => wrap(real, command, args, option) };
    },
  });
}
