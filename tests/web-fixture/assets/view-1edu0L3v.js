// A lazily loaded view: never imported by the test page. Its content
// hash sorts before the other scripts' although its name sorts after.
export const view = 41;
