// Intro stand-in: the start page's splash logic lives here in the real client.
window.introLoaded = true;
