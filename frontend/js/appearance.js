// Appearance (placeholder until the module is built).
export function initializeAppearance() {}
