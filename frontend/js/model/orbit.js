// Dragging orbits the camera around its target and the wheel zooms between
// the preview's limits. There is no panning: the target stays the models'
// centre. Works on a three.js camera (or anything with `position.set` and
// `lookAt`).

const MIN_POLAR = 0.01;

export class Orbit {
  constructor(camera, element, onChange) {
    this.camera = camera;
    this.element = element;
    this.onChange = onChange;
    this.target = [0, 0, 0];
    this.distance = 1;
    this.azimuth = 0;
    this.polar = Math.PI / 2;
    this.minDistance = 1;
    this.maxDistance = 1;
    this.drag = null;
    this.listeners = {
      pointerdown: (event) => this.#down(event),
      pointermove: (event) => this.#move(event),
      pointerup: (event) => this.#up(event),
      pointercancel: (event) => this.#up(event),
      wheel: (event) => this.#wheel(event),
      contextmenu: (event) => event.preventDefault(),
    };
    for (const [name, listener] of Object.entries(this.listeners)) {
      element.addEventListener(name, listener, name === "wheel" ? { passive: false } : undefined);
    }
  }

  /** Places the camera at `position` looking at `target`, with zoom limits. */
  place({ target, position, minDistance, maxDistance }) {
    this.target = target.slice();
    this.minDistance = minDistance;
    this.maxDistance = maxDistance;
    const offset = position.map((value, i) => value - target[i]);
    this.distance = Math.hypot(...offset) || minDistance;
    this.polar = Math.acos(Math.max(-1, Math.min(1, offset[1] / this.distance)));
    this.azimuth = Math.atan2(offset[0], offset[2]);
    this.update();
  }

  update() {
    this.polar = Math.max(MIN_POLAR, Math.min(Math.PI - MIN_POLAR, this.polar));
    this.distance = Math.max(this.minDistance, Math.min(this.maxDistance, this.distance));
    const s = Math.sin(this.polar);
    this.camera.position.set(
      this.target[0] + this.distance * s * Math.sin(this.azimuth),
      this.target[1] + this.distance * Math.cos(this.polar),
      this.target[2] + this.distance * s * Math.cos(this.azimuth),
    );
    this.camera.lookAt(this.target[0], this.target[1], this.target[2]);
    this.onChange?.();
  }

  dispose() {
    for (const [name, listener] of Object.entries(this.listeners)) this.element.removeEventListener(name, listener);
  }

  #down(event) {
    if (event.button !== 0) return; // other buttons would pan elsewhere; here they do nothing
    this.drag = { id: event.pointerId, x: event.clientX, y: event.clientY };
    this.element.setPointerCapture?.(event.pointerId);
  }

  #move(event) {
    if (!this.drag || event.pointerId !== this.drag.id) return;
    const height = this.element.clientHeight || 1;
    this.azimuth -= (2 * Math.PI * (event.clientX - this.drag.x)) / height;
    this.polar -= (Math.PI * (event.clientY - this.drag.y)) / height;
    this.drag.x = event.clientX;
    this.drag.y = event.clientY;
    this.update();
  }

  #up(event) {
    if (this.drag && event.pointerId === this.drag.id) this.drag = null;
  }

  #wheel(event) {
    event.preventDefault();
    // 5 % a notch of 100; a larger delta (a fast wheel) zooms further at once.
    const notches = event.deltaMode === 0 ? event.deltaY / 100 : Math.sign(event.deltaY);
    this.distance *= Math.pow(0.95, -notches);
    this.update();
  }
}
