// Test web client: marks that it ran and offers probes for the tests.
// The bridge must exist before the page's own scripts run.
const bridgeAtStart = typeof window.__KEWO__ === "object";
window.kewoFixture = {
  loaded: true,
  bridgeAtStart,
  // Compiling WebAssembly must work under the policy ('wasm-unsafe-eval').
  async wasmAnswer() {
    const { instance } = await WebAssembly.instantiateStreaming(fetch("/assets/crypto-zPWfD3p2.wasm"));
    return instance.exports.answer();
  },
  // Evaluating script text must stay blocked.
  tryEval() {
    try {
      return String(eval("1 + 1"));
    } catch (e) {
      return e.name;
    }
  },
};
document.documentElement.dataset.app = "loaded";
