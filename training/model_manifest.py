#!/usr/bin/python3
"""Writes the manifest that vardeen-service checks before it runs a wound model.

The manifest lies beside the model as `<model file>.manifest.json`:

  {"format": 1,
   "sha256": "<SHA-256 of the model file, 64 lower-case hex digits>",
   "side": S,
   "reference": [64 numbers]}

`reference` is the network's output on the reference canvas at side S (one pass, no mirror),
as the mean wound probability of each cell of an 8 x 8 grid over the canvas, row by row from
the top left. The canvas is made from integers alone, the same here and in the service
(localservice/measure/ModelManifest.cpp): a dark red, grainy wound on textured skin, so a
sound network gives both high and low probabilities on it. The service refuses a model whose
file, side or output on the canvas differs from its manifest.

  python3 training/model_manifest.py MODEL.onnx --side S

Needs only numpy and OpenCV's Python module (Debian's python3-numpy and python3-opencv).
"""

import argparse
import hashlib
import json
import sys

import cv2
import numpy as np

FORMAT = 1
GRID = 8


def reference_canvas(side):
    """The reference canvas, side x side, 8-bit B, G, R."""
    y, x = np.mgrid[0:side, 0:side].astype(np.int64)
    texture = (x * x * 7 + y * y * 3 + x * y * 5) % 31
    shade = (y * 24) // side
    blue = 120 + texture // 4 - shade // 2
    green = 150 + texture // 3 - shade // 2
    red = 196 + texture // 2 - shade // 2
    cx, cy, a, b = side * 9 // 20, side // 2, side // 4, side // 5
    inside = (x - cx) ** 2 * b * b + (y - cy) ** 2 * a * a <= a * a * b * b
    grain = (x * 13 + y * 29 + (x * y) % 23) % 37
    blue = np.where(inside, 36 + grain // 4, blue)
    green = np.where(inside, 28 + grain // 3, green)
    red = np.where(inside, 120 + grain, red)
    return np.stack([blue, green, red], axis=-1).astype(np.uint8)


def reference_output(model_path, side):
    """The model's output on the reference canvas as 8 x 8 cell means, through OpenCV."""
    net = cv2.dnn.readNetFromONNX(model_path)
    net.setInput(cv2.dnn.blobFromImage(reference_canvas(side), 1.0 / 255.0, swapRB=True))
    out = net.forward()
    if out.shape != (1, 1, side, side):
        sys.exit(f"{model_path} gives an output of {out.shape}, not 1 x 1 x {side} x {side}")
    p = out[0, 0].astype(np.float64)
    if not np.all((p >= 0.0) & (p <= 1.0)):
        sys.exit(f"{model_path} gives values outside 0..1 on the reference canvas")
    cell = side // GRID
    return [float(p[r * cell:(r + 1) * cell, c * cell:(c + 1) * cell].mean())
            for r in range(GRID) for c in range(GRID)]


def write_manifest(model_path, side):
    """Writes `<model_path>.manifest.json` for the model at input side `side`."""
    if side <= 0 or side % 32:
        sys.exit(f"the side {side} is not a positive multiple of 32")
    with open(model_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    manifest = {"format": FORMAT, "sha256": digest, "side": side,
                "reference": reference_output(model_path, side)}
    path = model_path + ".manifest.json"
    with open(path, "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", help="the exported ONNX file")
    parser.add_argument("--side", type=int, required=True,
                        help="the canvas side the service runs the model at (Thresholds.h)")
    args = parser.parse_args()
    print("wrote " + write_manifest(args.model, args.side))


if __name__ == "__main__":
    main()
