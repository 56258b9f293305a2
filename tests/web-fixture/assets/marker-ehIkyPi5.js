// Runs from a file: allowed by 'self'.
window.fileRan = true;
