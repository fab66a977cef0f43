// Where the 3D preview's camera goes: the union of the parts' bounds, the
// view directions, the distance at which the models fill the view and the
// zoom limits. Pure: no DOM, no 3D library.

export const FIELD_OF_VIEW = 45;

export const VIEW_DIRECTIONS = Object.freeze({
  perspective: [1, 0.7, 1],
  front: [0, 0, 1],
  back: [0, 0, -1],
  left: [-1, 0, 0],
  right: [1, 0, 0],
  top: [0, 1, 0.001],
});

/**
 * The union of the parts' bounds in file orientation (y down), each moved
 * by its translation: [minX, minY, minZ, maxX, maxY, maxZ], or null when no
 * part has bounds.
 */
export function unionBounds(parts) {
  let out = null;
  for (const { bounds, translate = [0, 0, 0] } of parts) {
    if (!bounds) continue;
    const moved = bounds.map((value, i) => value + translate[i % 3]);
    out = out ? out.map((value, i) => (i < 3 ? Math.min(value, moved[i]) : Math.max(value, moved[i]))) : moved;
  }
  return out;
}

function normalise([x, y, z]) {
  const length = Math.hypot(x, y, z) || 1;
  return [x / length, y / length, z / length];
}

/**
 * The camera for bounds (file orientation) seen from a named direction in
 * a view of `aspect` (width / height): {target, position, radius, distance,
 * minDistance, maxDistance}, in the preview's orientation (y up). The
 * distance is 1.25 times the one at which a sphere of the radius fills the
 * view both ways; zooming stays between 0.4 and 12 radii (at least 1).
 */
export function cameraPlacement(bounds, direction = "perspective", aspect = 1) {
  const [minX, minY, minZ, maxX, maxY, maxZ] = bounds ?? [0, 0, 0, 0, 0, 0];
  const target = [(minX + maxX) / 2, -(minY + maxY) / 2, (minZ + maxZ) / 2];
  const radius = Math.max(40, Math.hypot(maxX - minX, maxY - minY, maxZ - minZ) / 2);
  const halfVertical = (FIELD_OF_VIEW * Math.PI) / 360;
  const halfHorizontal = Math.atan(Math.tan(halfVertical) * (aspect > 0 ? aspect : 1));
  const fits = radius / Math.sin(Math.min(halfVertical, halfHorizontal));
  const distance = 1.25 * fits;
  const unit = normalise(VIEW_DIRECTIONS[direction] ?? VIEW_DIRECTIONS.perspective);
  return {
    target,
    position: target.map((value, i) => value + unit[i] * distance),
    radius,
    distance,
    minDistance: Math.max(1, 0.4 * radius),
    maxDistance: Math.max(1, 12 * radius),
  };
}
