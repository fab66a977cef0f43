// The home view (placeholder until the view is built).
export function startHome() {}
export function wirePlayButton() {}
export function startLoaderFlow() {}
export function renderAndroidQR() {}
