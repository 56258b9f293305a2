// Stand-in for the web client: shows the product and, inside the desktop
// shell, its version and the links the shell hands over.
const bridge = window.__KEWO__;
const byId = (id) => document.getElementById(id);

function showError(error) {
  const box = byId("error");
  box.textContent = String(error);
  box.hidden = false;
}

// Links come from outside the program: shown as text, never as markup.
function showLinks(links) {
  if (!Array.isArray(links) || links.length === 0) return;
  const list = byId("links");
  for (const link of links) {
    if (typeof link !== "string") continue;
    const item = document.createElement("li");
    item.textContent = link;
    list.append(item);
  }
  byId("links-box").hidden = list.children.length === 0;
}

async function takeLinks() {
  try {
    showLinks(await bridge.core.invoke("take_links", {}));
  } catch (error) {
    showError(error);
  }
}

async function start() {
  if (!bridge) {
    byId("status").textContent = "Open Kewo desktop to use the app.";
    return;
  }
  try {
    const info = await bridge.core.invoke("desktop_info", {});
    byId("status").textContent = `Version ${info.version}`;
  } catch (error) {
    showError(error);
  }
  // Listen first, so a link arriving while the first batch is taken is not missed.
  try {
    await bridge.event.listen("kewo:links", () => takeLinks());
  } catch (error) {
    showError(error);
  }
  await takeLinks();
}

start().finally(() => window.dispatchEvent(new Event("kewo:ready")));
