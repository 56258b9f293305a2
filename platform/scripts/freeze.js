// Freezes the page's Object.prototype before any page script can change it.
Object.freeze(Object.prototype);
