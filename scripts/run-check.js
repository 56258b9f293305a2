// Run by scripts/run without a display: lets the page settle, then reports it.
await new Promise((resolve) => setTimeout(resolve, 1500));
return { title: document.title, bridge: !!window.__KEWO__ };
