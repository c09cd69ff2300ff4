// The page's test hooks: its stores, its back-end client and the terminal handles put on
// `window` (window.__api, window.__shell, window.__termHandles, ...) so that the browser
// tests and the window's tests can look into the page and drive it.
//
// They exist only in a development build (vite serve) or when the host marked the page as
// under test before any of its scripts ran (`window.__pelkoUnderTest = true`: the
// Playwright harness does it with an init script; the window does it only when started
// with PELKO_TEST_SCRIPT). The shipped page without the mark has none of them. Every
// debug hook goes through exposeTestHooks.

declare global {
  interface Window {
    __pelkoUnderTest?: boolean;
  }
}

export const testHooksEnabled: boolean =
  import.meta.env.DEV || (typeof window !== 'undefined' && window.__pelkoUnderTest === true);

/** Puts each hook on `window` under its name, only when test hooks are enabled. */
export function exposeTestHooks(hooks: Record<string, unknown>): void {
  if (testHooksEnabled && typeof window !== 'undefined') Object.assign(window, hooks);
}
