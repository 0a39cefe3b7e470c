#!/usr/bin/env python3
"""Trains the wound segmenter that vardeen-service runs, exports it to ONNX and measures it.

Four steps, each a subcommand:

  cost     exports an untrained network of each candidate encoder at each canvas side and
           times one pass of it through OpenCV's DNN module on one thread, as the service runs
           it, so that the candidates are chosen within the service's time for a request.
  train    fine-tunes a U-Net decoder on an ImageNet-pretrained encoder (fetched by name from
           the Hugging Face hub through timm) on the photographs, wound-free crops of them and
           optional generated scenes, keeps the checkpoint that scores best on the validation
           slice, tunes the threshold, the horizontal-flip choice and the filters of small or
           faint components on that slice, exports the ONNX file and checks that OpenCV's DNN
           module imports every operator of it and gives PyTorch's output.
  export   exports a saved checkpoint again (for example a run stopped early), tuning as above.
  measure  measures an exported ONNX file through OpenCV's DNN module, as the service runs it,
           on the holdout tenth of the photographs and on held-out generated scenes.

The holdout tenth is fixed by name: of the photographs sorted by file name, every tenth one
(positions 9, 19, 29, ... counting from 0). `train` and `export` never read it. The validation
slice is a second tenth (positions 4, 14, 24, ...), taken from the nine-tenths that remain.

The network's contract with the service:
  input  "image": 1 x 3 x S x S float32, R,G,B, pixel / 255. The photo is scaled with its proportions
         kept so that its longer side is S (area interpolation when shrinking, bilinear when
         enlarging) and centred on a black S x S canvas, left/top offset (S - side) // 2. The
         encoder's ImageNet normalisation is the first layer of the file.
  output "wound": 1 x 1 x S x S, the wound probability in [0, 1] (the sigmoid is in the file).
         Its letterboxed part is mapped back to the photo by bilinear resizing and thresholded.
  The network is fully convolutional, so any S that is a multiple of 32 runs; the export uses
  the S chosen on validation, and the service takes S from its own settings.

Runs in the virtual environment that training/setup_venv.sh makes: the pinned packages of
training/requirements.txt on Debian's /usr/bin/python3, with Debian's python3-opencv, the
OpenCV 4.6 that the service runs the network with.
"""

import argparse
import json
import math
import os
import random
import sys
import time

# On a machine shared with compilers, OpenMP threads that spin while waiting for each other
# lose most of their time slices; waiting passively trains about twice as fast.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import cv2
import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
import timm

from model_manifest import write_manifest

SEED = 2026
THRESHOLDS = tuple(round(0.2 + 0.05 * i, 2) for i in range(15))
# Smallest kept component as a share of the photo's area; 0 keeps everything.
MIN_COMPONENT_SHARES = (0.0, 0.0002, 0.0005, 0.001)
# Highest probability a kept component must reach somewhere; 0 keeps everything. A faint
# blob that only just crosses the threshold is more often a stain or a shadow than a wound.
MIN_PEAKS = (0.0, 0.85, 0.9, 0.95)


# ----------------------------------------------------------------------------------------------
# Data

def photo_names(data_dir):
    names = sorted(f for f in os.listdir(os.path.join(data_dir, "images")) if f.endswith(".jpg"))
    if not names:
        sys.exit(f"no photographs in {data_dir}/images")
    return names


def split(names):
    """The fixed split by position in the sorted names: (train, validation, holdout)."""
    train, val, holdout = [], [], []
    for i, name in enumerate(names):
        if i % 10 == 9:
            holdout.append(name)
        elif i % 10 == 4:
            val.append(name)
        else:
            train.append(name)
    return train, val, holdout


def read_rgb(path):
    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        sys.exit(f"cannot read {path}")
    return cv2.cvtColor(image, cv2.COLOR_BGR2RGB)


def read_mask(path):
    mask = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if mask is None:
        sys.exit(f"cannot read {path}")
    return (mask > 127).astype(np.uint8) * 255


def load_photos(data_dir, names):
    out = []
    for name in names:
        stem = os.path.splitext(name)[0]
        out.append((read_rgb(os.path.join(data_dir, "images", name)),
                    read_mask(os.path.join(data_dir, "labels", stem + ".png"))))
    return out


def scene_files(scene_dir):
    return sorted(f for f in os.listdir(scene_dir) if f.startswith("scene_") and f.endswith(".jpg"))


def scene_dirs(root):
    """The folder and those below it that hold generated scenes, in name order."""
    found = []
    for folder, subfolders, _ in os.walk(root):
        subfolders.sort()
        if scene_files(folder):
            found.append(folder)
    if not found:
        sys.exit(f"no generated scenes in {root}")
    return found


def load_scenes(scene_dir, longest=None):
    """Generated scenes with their masks; shrunk so the longer side is `longest` if given."""
    out = []
    for name in scene_files(scene_dir):
        image = read_rgb(os.path.join(scene_dir, name))
        mask = read_mask(os.path.join(scene_dir, name[:-4] + "_mask.png"))
        if longest is not None and max(image.shape[:2]) > longest:
            k = longest / max(image.shape[:2])
            size = (max(1, round(image.shape[1] * k)), max(1, round(image.shape[0] * k)))
            image = cv2.resize(image, size, interpolation=cv2.INTER_AREA)
            mask = (cv2.resize(mask, size, interpolation=cv2.INTER_AREA) > 127).astype(np.uint8) * 255
        out.append((image, mask))
    return out


def letterbox(image, size):
    """The photo on a black size x size canvas as the service prepares it; returns the canvas
    and the box (x, y, w, h) the photo occupies in it."""
    h, w = image.shape[:2]
    k = size / max(h, w)
    nw, nh = max(1, round(w * k)), max(1, round(h * k))
    interpolation = cv2.INTER_AREA if k < 1 else cv2.INTER_LINEAR
    resized = cv2.resize(image, (nw, nh), interpolation=interpolation)
    canvas = np.zeros((size, size) + image.shape[2:], image.dtype)
    x, y = (size - nw) // 2, (size - nh) // 2
    canvas[y:y + nh, x:x + nw] = resized
    return canvas, (x, y, nw, nh)


def back_to_photo(prob, box, shape):
    """The probabilities of the letterboxed part, resized bilinearly to the photo."""
    x, y, w, h = box
    return cv2.resize(prob[y:y + h, x:x + w], (shape[1], shape[0]), interpolation=cv2.INTER_LINEAR)


# ----------------------------------------------------------------------------------------------
# Wound-free parts of the training photographs. Skin, toes, drapes and dressings around a wound
# look like the wound-free photos the service meets, and with only a handful of wound-free
# photos in the data, the network would otherwise learn that every photo holds a wound.

class NegativeCrops:
    """Random crops of training photos that keep clear of the (grown) wound mask."""

    def __init__(self, photos, rng, margin=0.04, side=(0.3, 0.7), tries=20):
        self.photos, self.rng, self.side, self.tries = photos, rng, side, tries
        self.free = []
        for _, mask in photos:
            grow = max(3, round(margin * max(mask.shape)))
            kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * grow + 1, 2 * grow + 1))
            grown = (cv2.dilate(mask, kernel) > 0).astype(np.uint8)
            self.free.append(cv2.integral(grown))

    def _crop(self, i):
        image, _ = self.photos[i]
        covered = self.free[i]
        h, w = image.shape[:2]
        for _ in range(self.tries):
            cw, ch = round(w * self.rng.uniform(*self.side)), round(h * self.rng.uniform(*self.side))
            x, y = self.rng.randint(0, w - cw), self.rng.randint(0, h - ch)
            if covered[y + ch, x + cw] - covered[y, x + cw] - covered[y + ch, x] + covered[y, x] == 0:
                return image[y:y + ch, x:x + cw]
        return None

    def __call__(self):
        """A wound-free crop with its (empty) mask."""
        while True:
            crop = self._crop(self.rng.randrange(len(self.photos)))
            if crop is not None:
                return crop, np.zeros(crop.shape[:2], np.uint8)


class CloseUpCrops:
    """Training photos cut down to a close-up of their wounds and shrunk, as other clinics keep
    wound photos: the square around all wounds of a photo, grown by a random margin of its
    side and kept inside the photo, at a random small side. A wound then fills most of the
    frame, which the training photos, taken from further away, almost never show."""

    def __init__(self, photos, rng, margin=(0.05, 0.6), side=(160, 320)):
        self.photos = [(image, mask) for image, mask in photos if mask.any()]
        self.rng, self.margin, self.side = rng, margin, side

    def __call__(self):
        image, mask = self.photos[self.rng.randrange(len(self.photos))]
        side = self.rng.randint(*self.side)
        crop, crop_mask = close_ups([(image, mask)], side, self.rng.uniform(*self.margin))[0]
        return crop, crop_mask


# ----------------------------------------------------------------------------------------------
# Augmentation: one affine warp places a (possibly cropped, rotated, flipped) photo on a black
# canvas the way letterboxing does, then light, colour, blur and noise vary.

class Augmenter:
    def __init__(self, rng, crop, canvas):
        self.rng = rng
        # The range of sides of the canvas the photo is letterboxed into, around those tried
        # later.
        self.canvas = canvas
        # The side of the window of the canvas the network trains on: a wider window shows
        # more of a wound's surroundings, at a cost that grows with its area.
        self.crop = crop

    def geometry(self, image, mask):
        r = self.rng
        h, w = image.shape[:2]
        canvas = r.uniform(*self.canvas)
        # Sometimes only part of the photo was taken (a crop), sometimes it sits in a wider frame.
        # Close-ups taken nearer than ours fill the frame with the wound: crops down to under a
        # third of each side stand for them.
        if r.random() < 0.45:
            cw, ch = w * r.uniform(0.3, 1.0), h * r.uniform(0.3, 1.0)
            cx, cy = r.uniform(cw / 2, w - cw / 2), r.uniform(ch / 2, h - ch / 2)
        else:
            cw, ch, cx, cy = w, h, w / 2, h / 2
        scale = canvas / max(cw, ch)
        if r.random() < 0.3:
            scale *= r.uniform(0.55, 1.0)
        # Shrink first with area interpolation, as the service does, then warp the rest.
        if scale < 1:
            size = (max(8, round(w * scale)), max(8, round(h * scale)))
            sx, sy = size[0] / w, size[1] / h
            image = cv2.resize(image, size, interpolation=cv2.INTER_AREA)
            mask = cv2.resize(mask, size, interpolation=cv2.INTER_AREA)
            cx, cy, scale = cx * sx, cy * sy, scale / ((sx + sy) / 2)
        angle = 0.0
        if r.random() < 0.5:
            angle = r.uniform(-30, 30)
        if r.random() < 0.3:
            angle += 90 * r.randint(1, 3)
        m = cv2.getRotationMatrix2D((cx, cy), angle, scale)
        # The crop window of the canvas the network sees in training.
        half = canvas / 2
        m[0, 2] += half - cx
        m[1, 2] += half - cy
        if canvas > self.crop:
            ys, xs = np.nonzero(mask)
            if len(xs) and r.random() < 0.7:
                k = r.randrange(len(xs))
                p = m @ np.array([xs[k], ys[k], 1.0])
                ox = min(max(p[0] - r.uniform(0.2, 0.8) * self.crop, 0), canvas - self.crop)
                oy = min(max(p[1] - r.uniform(0.2, 0.8) * self.crop, 0), canvas - self.crop)
            else:
                ox, oy = r.uniform(0, canvas - self.crop), r.uniform(0, canvas - self.crop)
        else:
            ox = oy = -(self.crop - canvas) / 2
        m[0, 2] -= ox
        m[1, 2] -= oy
        out = (self.crop, self.crop)
        image = cv2.warpAffine(image, m, out, flags=cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        mask = cv2.warpAffine(mask, m, out, flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        if r.random() < 0.5:
            image, mask = image[:, ::-1], mask[:, ::-1]
        if r.random() < 0.2:
            image, mask = image[::-1], mask[::-1]
        return np.ascontiguousarray(image), (mask > 127).astype(np.float32)

    def appearance(self, image):
        r = self.rng
        # Black stays black: the letterbox padding must look the same as at run time.
        padding = (image.max(axis=2) == 0)[..., None]
        x = image.astype(np.float32) / 255.0
        if r.random() < 0.8:
            x = x * r.uniform(0.65, 1.35) + r.uniform(-0.12, 0.12)
            mean = x.mean()
            x = (x - mean) * r.uniform(0.7, 1.3) + mean
        if r.random() < 0.6:
            x = x * np.array([r.uniform(0.8, 1.2) for _ in range(3)], np.float32)
        if r.random() < 0.4:
            gray = x.mean(axis=2, keepdims=True)
            x = gray + (x - gray) * r.uniform(0.5, 1.4)
        if r.random() < 0.3:
            x = np.clip(x, 0, 1) ** r.uniform(0.7, 1.4)
        if r.random() < 0.35:
            # Uneven light: a linear ramp across the frame.
            h, w = x.shape[:2]
            a = r.uniform(0, 2 * math.pi)
            ramp = (np.cos(a) * (np.arange(w)[None, :] / w - 0.5)
                    + np.sin(a) * (np.arange(h)[:, None] / h - 0.5))
            x = x * (1 + r.uniform(0.2, 0.6) * ramp)[..., None].astype(np.float32)
        if r.random() < 0.3:
            x = cv2.GaussianBlur(x, (0, 0), r.uniform(0.4, 1.6))
        if r.random() < 0.25:
            # A photo taken at a lower resolution than the canvas, enlarged to it as the service
            # enlarges it (224 x 224 photos of other cameras come to the canvas this way).
            h, w = x.shape[:2]
            f = r.uniform(0.3, 0.8)
            small = cv2.resize(x, (max(8, round(w * f)), max(8, round(h * f))), interpolation=cv2.INTER_AREA)
            x = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
        if r.random() < 0.2:
            # Strong JPEG compression, as phones and record systems apply it.
            ok, data = cv2.imencode(".jpg", np.ascontiguousarray((np.clip(x, 0, 1) * 255).astype(np.uint8)[..., ::-1]),
                                    [cv2.IMWRITE_JPEG_QUALITY, r.randint(30, 85)])
            x = cv2.imdecode(data, cv2.IMREAD_COLOR)[..., ::-1].astype(np.float32) / 255.0
        if r.random() < 0.3:
            x = x + np.random.default_rng(r.randrange(1 << 30)).normal(
                0, r.uniform(0.005, 0.04), x.shape).astype(np.float32)
        x = np.clip(x, 0, 1)
        return np.where(padding, 0, x).astype(np.float32)

    def __call__(self, image, mask):
        image, mask = self.geometry(image, mask)
        return self.appearance(image), mask


# ----------------------------------------------------------------------------------------------
# Network: a U-Net decoder on an ImageNet-pretrained encoder from timm. The encoder's weights
# are fetched by name from the Hugging Face hub when training starts; the exported file holds
# them, so the service never fetches anything. The decoder upsamples with transposed
# convolutions (2 x 2, stride 2), which OpenCV's DNN module imports as they train, and keeps
# one narrow convolution per level: at a canvas of 320 a decoder as wide as the encoder costs
# more than the encoder itself, and the service runs the network on one thread.

IMAGENET_MEAN = (0.485, 0.456, 0.406)
IMAGENET_STD = (0.229, 0.224, 0.225)


def conv_bn_relu(cin, cout, stride=1):
    return [nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]


class Normalise(nn.Conv2d):
    """The encoder's ImageNet normalisation as a fixed 1 x 1 convolution, so that the file
    keeps the service's input of R,G,B in [0, 1] and OpenCV imports it as a plain Conv."""

    def __init__(self):
        super().__init__(3, 3, 1)
        std, mean = torch.tensor(IMAGENET_STD), torch.tensor(IMAGENET_MEAN)
        with torch.no_grad():
            self.weight.copy_(torch.diag(1 / std)[:, :, None, None])
            self.bias.copy_(-mean / std)
        self.weight.requires_grad_(False)
        self.bias.requires_grad_(False)


class Up(nn.Module):
    def __init__(self, cin, cskip, cout):
        super().__init__()
        self.up = nn.ConvTranspose2d(cin, cout, 2, 2)
        self.conv = nn.Sequential(*conv_bn_relu(cout + cskip, cout))

    def forward(self, x, skip):
        return self.conv(torch.cat([self.up(x), skip], 1))


class WoundNet(nn.Module):
    """Logits of the wound at the input's resolution; the input is R,G,B in [0, 1] and its side
    a multiple of 32."""

    def __init__(self, encoder, pretrained=False, widths=(128, 64, 32, 16), full=8):
        super().__init__()
        self.normalise = Normalise()
        self.encoder = timm.create_model(encoder, pretrained=pretrained, features_only=True)
        channels = self.encoder.feature_info.channels()
        reductions = self.encoder.feature_info.reduction()
        if reductions != [2, 4, 8, 16, 32][-len(reductions):] or reductions[0] != 2:
            sys.exit(f"{encoder}: feature strides {reductions}, the decoder needs 2, 4, 8, 16, 32")
        ups, c = [], channels[-1]
        for skip, width in zip(reversed(channels[:-1]), widths):
            ups.append(Up(c, skip, width))
            c = width
        self.ups = nn.ModuleList(ups)
        self.full = nn.Sequential(nn.ConvTranspose2d(c, full, 2, 2), nn.BatchNorm2d(full), nn.ReLU(inplace=True))
        self.head = nn.Sequential(*conv_bn_relu(full + 3, full), nn.Conv2d(full, 1, 3, 1, 1))

    def forward(self, x):
        z = self.normalise(x)
        features = self.encoder(z)
        y = features[-1]
        for up, skip in zip(self.ups, reversed(features[:-1])):
            y = up(y, skip)
        return self.head(torch.cat([self.full(y), z], 1))


class Exported(nn.Module):
    """What the ONNX file holds: the network with its sigmoid."""

    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, image):
        return torch.sigmoid(self.net(image))


def weight_count(net):
    return sum(p.numel() for p in net.parameters())


# ----------------------------------------------------------------------------------------------
# Measuring

def dice(pred, truth):
    """Dice of two boolean masks; two empty masks agree fully."""
    a, b = int(pred.sum()), int(truth.sum())
    if a + b == 0:
        return 1.0
    return 2.0 * int(np.logical_and(pred, truth).sum()) / (a + b)


def components(prob, threshold):
    """Labels of the 8-connected components at or above the threshold, with each one's area
    and highest probability (index 0 is the background)."""
    mask = (prob >= threshold).astype(np.uint8)
    n, labels, stats, _ = cv2.connectedComponentsWithStats(mask, connectivity=8)
    peak = np.zeros(n, np.float64)
    inside = mask > 0
    np.maximum.at(peak, labels[inside], prob[inside])
    return labels, stats[:, cv2.CC_STAT_AREA], peak


def kept_components(area, peak, photo_area, min_share, min_peak):
    keep = (area >= min_share * photo_area) & (peak >= min_peak)
    keep[0] = False
    return keep


def wound_mask(prob, threshold, min_share=0.0, min_peak=0.0):
    """The service's mask: the thresholded probabilities without the components that are too
    small (share of the photo's area) or never confident enough (peak probability)."""
    labels, area, peak = components(prob, threshold)
    return kept_components(area, peak, prob.size, min_share, min_peak)[labels]


def summarise(preds_truths):
    return summarise_counts([(int(pred.sum()), int(np.logical_and(pred, truth).sum()), int(truth.sum()))
                             for pred, truth in preds_truths])


def summarise_counts(counts):
    """Figures over photos given as (predicted area, overlap, true area)."""
    dices, inter, total, empty_pred, nonempty, woundfree, woundfree_masked = [], 0, 0, 0, 0, 0, 0
    found_total, true_total = 0, 0
    for predicted, overlap, true in counts:
        dices.append(2.0 * overlap / (predicted + true) if predicted + true else 1.0)
        inter += overlap
        total += predicted + true
        found_total += predicted
        true_total += true
        if true:
            nonempty += 1
            empty_pred += not predicted
        else:
            woundfree += 1
            woundfree_masked += bool(predicted)
    return {
        "photos": len(dices),
        "mean_dice": float(np.mean(dices)) if dices else 0.0,
        "median_dice": float(np.median(dices)) if dices else 0.0,
        "dataset_dice": 2.0 * inter / total if total else 1.0,
        # Over the pixels of all photos: found pixels that are wound, wound pixels found.
        "precision": inter / found_total if found_total else 1.0,
        "recall": inter / true_total if true_total else 1.0,
        "empty_share": empty_pred / nonempty if nonempty else 0.0,
        "with_wound": nonempty,
        "empty_predicted": empty_pred,
        "wound_free": woundfree,
        "wound_free_masked": woundfree_masked,
    }


@torch.no_grad()
def torch_probabilities(net, samples, size, flip):
    """Probability maps on the photos' own grids, as the service would compute them."""
    net.eval()
    out = []
    for image, _ in samples:
        canvas, box = letterbox(image, size)
        x = torch.from_numpy(canvas.astype(np.float32) / 255.0).permute(2, 0, 1)[None]
        p = torch.sigmoid(net(x))
        if flip:
            p = (p + torch.sigmoid(net(x.flip(3))).flip(3)) / 2
        out.append(back_to_photo(p[0, 0].numpy(), box, image.shape))
    return out


def component_tables(probs, truths, threshold):
    """Per photo and component: area, peak and overlap with the truth, so that every filter
    is scored without redrawing masks."""
    tables = []
    for p, t in zip(probs, truths):
        labels, area, peak = components(p, threshold)
        overlap = np.bincount(labels[t], minlength=len(area))
        tables.append((area, peak, overlap, int(t.sum()), p.size))
    return tables


def filtered_counts(tables, share, min_peak):
    counts = []
    for area, peak, overlap, truth_area, photo_area in tables:
        keep = kept_components(area, peak, photo_area, share, min_peak)
        counts.append((int(area[keep].sum()), int(overlap[keep].sum()), truth_area))
    return counts


def tune(net, val, threads, sizes, val_scenes=(), mirror=True):
    """Input size, flip, threshold and component filters chosen on the validation slice, and
    on generated validation scenes where given: there a wound-free scene given any mask
    scores 0, so the choice keeps clear of false wounds on clean limbs too."""
    torch.set_num_threads(threads)
    results = []
    truths = [m > 0 for _, m in val]
    scene_truths = [m > 0 for _, m in val_scenes]
    for size in sizes:
        for flip in (False, True):
            probs = torch_probabilities(net, val, size, flip)
            scene_probs = torch_probabilities(net, val_scenes, size, flip) if val_scenes else []
            for threshold in THRESHOLDS:
                tables = component_tables(probs, truths, threshold)
                scene_tables = component_tables(scene_probs, scene_truths, threshold)
                for share in MIN_COMPONENT_SHARES:
                    for min_peak in MIN_PEAKS:
                        s = summarise_counts(filtered_counts(tables, share, min_peak))
                        r = {"size": size, "flip": flip, "threshold": threshold,
                             "min_component_share": share, "min_peak": min_peak, **s}
                        if scene_tables:
                            r["scenes"] = summarise_counts(filtered_counts(scene_tables, share, min_peak))
                        results.append(r)
            best = max((r for r in results if r["size"] == size and r["flip"] == flip), key=quality)
            scenes = best.get("scenes")
            print(f"  validation S={size} flip={flip}: best mean Dice {best['mean_dice']:.4f} "
                  f"(threshold {best['threshold']}, min share {best['min_component_share']}, "
                  f"min peak {best['min_peak']}, wound-free masked {best['wound_free_masked']}, "
                  f"dataset Dice {best['dataset_dice']:.4f}"
                  + (f"; scenes mean Dice {scenes['mean_dice']:.4f}, wound-free masked "
                     f"{scenes['wound_free_masked']}/{scenes['wound_free']}, empty "
                     f"{scenes['empty_predicted']}/{scenes['with_wound']}" if scenes else "")
                  + ")", flush=True)

    # The flip doubles the service's work; it must earn its keep (0.005), and a larger input
    # must too.
    # Without `mirror` the flip is scored but never chosen: its second pass does not fit the
    # service's time for a request.
    def score(r):
        return quality(r) - 0.005 * r["flip"] - 0.005 * sizes.index(r["size"])
    return max((r for r in results if mirror or not r["flip"]), key=score), results


def quality(r):
    """Mean Dice per photo, averaged with the mean Dice per validation scene where scored."""
    if "scenes" in r:
        return 0.5 * (r["mean_dice"] + r["scenes"]["mean_dice"])
    return r["mean_dice"]


# ----------------------------------------------------------------------------------------------
# Export

def inline_constant_identities(graph):
    """Replaces each Identity of a weight by a copy of that weight under the Identity's output
    name. PyTorch's exporter shares equal constants (zero biases, say) this way, and OpenCV 4.6
    cannot import an Identity node."""
    from onnx import numpy_helper
    weights = {w.name: w for w in graph.initializer}
    for node in [n for n in graph.node if n.op_type == "Identity" and n.input[0] in weights]:
        graph.initializer.append(numpy_helper.from_array(numpy_helper.to_array(weights[node.input[0]]),
                                                         node.output[0]))
        graph.node.remove(node)


def export_onnx(net, size, path, tolerance=5e-4):
    """Writes the network with its sigmoid at side `size` and checks that OpenCV's DNN module
    imports every operator of it and gives PyTorch's output; returns the largest difference.

    OpenCV 4.6 runs 3 x 3 convolutions by Winograd's method, which it gives no way to switch
    off: its probabilities differ from PyTorch's float32 ones by up to about 1e-4 on the noise
    canvas below and 1e-3 on photographs (PyTorch in float32 and in float64 agree within 2e-5).
    An operator imported wrongly differs by far more."""
    import onnx
    net.eval()
    model = Exported(net).eval()
    dummy = torch.rand(1, 3, size, size)
    torch.onnx.export(model, dummy, path, opset_version=11, do_constant_folding=True,
                      input_names=["image"], output_names=["wound"], export_params=True)
    graph = onnx.load(path)
    inline_constant_identities(graph.graph)
    onnx.save(graph, path)
    operators = sorted({node.op_type for node in graph.graph.node})
    if "Identity" in operators:
        sys.exit(f"{path} holds Identity nodes, which OpenCV 4.6 refuses")
    x = torch.rand(1, 3, size, size, generator=torch.Generator().manual_seed(1))
    with torch.no_grad():
        expected = model(x).numpy()
    dnn = cv2.dnn.readNetFromONNX(path)
    dnn.setInput(x.numpy())
    got = dnn.forward()
    diff = float(np.abs(got - expected).max())
    print(f"exported {path} ({os.path.getsize(path) / 1e6:.2f} MB, S={size}, operators "
          f"{', '.join(operators)}); OpenCV {cv2.__version__} vs PyTorch max abs diff {diff:.2e}, "
          f"output shape {tuple(got.shape)}", flush=True)
    if got.shape != (1, 1, size, size) or diff > tolerance:
        sys.exit("OpenCV's output differs from PyTorch's")
    # The service refuses a model without the manifest that checks it.
    print("wrote " + write_manifest(path, size), flush=True)
    return diff


def dnn_pass_ms(path, size, runs=5):
    """CPU milliseconds of one pass of an exported file through OpenCV's DNN module on one
    thread, as the service runs it (median of `runs` after a warm-up)."""
    cv2.setNumThreads(1)
    dnn = cv2.dnn.readNetFromONNX(path)
    dnn.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
    dnn.setPreferableTarget(cv2.dnn.DNN_TARGET_CPU)
    blob = np.random.default_rng(0).random((1, 3, size, size), dtype=np.float32)
    times = []
    for _ in range(runs + 1):
        dnn.setInput(blob)
        t = time.process_time()
        dnn.forward()
        times.append(1000 * (time.process_time() - t))
    return float(np.median(times[1:]))


def cost(args):
    """Exports an untrained network of every candidate encoder at every side and times one
    pass of it through OpenCV, beside the reference file (the committed model) in the same run."""
    torch.set_num_threads(args.threads)
    os.makedirs(args.work, exist_ok=True)
    rows = []
    if args.reference:
        for size in args.sizes:
            rows.append({"encoder": os.path.basename(args.reference), "size": size,
                         "ms_per_pass": dnn_pass_ms(args.reference, size)})
            print(json.dumps(rows[-1]), flush=True)
    for encoder in args.encoders:
        net = WoundNet(encoder)
        for size in args.sizes:
            path = os.path.join(args.work, f"{encoder}-{size}.onnx")
            diff = export_onnx(net, size, path)
            rows.append({"encoder": encoder, "size": size, "weights": weight_count(net),
                         "ms_per_pass": dnn_pass_ms(path, size), "opencv_vs_torch": diff})
            print(json.dumps(rows[-1]), flush=True)
    with open(os.path.join(args.work, "cost.json"), "w") as f:
        json.dump(rows, f, indent=1)


def load_scene_folders(roots):
    scenes = []
    for root in roots or []:
        for scene_dir in scene_dirs(root):
            scenes += load_scenes(scene_dir)
    return scenes


def export_checkpoint(checkpoint, data_dir, out, threads, sizes, val_scene_roots=None, mirror=True):
    state = torch.load(checkpoint, map_location="cpu", weights_only=True)
    net = WoundNet(state["encoder"])
    net.load_state_dict(state["model"])
    _, val, _ = split(photo_names(data_dir))
    val_samples = load_photos(data_dir, val)
    choice, table = tune(net, val_samples, threads, sizes, load_scene_folders(val_scene_roots), mirror)
    print("chosen on validation: " + json.dumps(choice), flush=True)
    diff = export_onnx(net, choice["size"], out)
    # The validation table stays with the checkpoint, out of the model's folder.
    with open(os.path.join(os.path.dirname(os.path.abspath(checkpoint)), "tuning.json"), "w") as f:
        json.dump({"choice": choice, "onnx_vs_torch_max_abs_diff": diff,
                   "epoch": state.get("epoch"), "encoder": state["encoder"],
                   "weights": weight_count(net),
                   "validation_table": table}, f, indent=1)


# ----------------------------------------------------------------------------------------------
# Training

def soft_dice_loss(logits, target):
    p = torch.sigmoid(logits)
    inter = (p * target).sum()
    return 1 - (2 * inter + 1) / (p.sum() + target.sum() + 1)


@torch.no_grad()
def validation_dice(net, samples, size, threshold=0.5):
    probs = torch_probabilities(net, samples, size, False)
    return summarise([(p >= threshold, m > 0) for p, (_, m) in zip(probs, samples)])


def hard_wound(image, mask, dark_lightness=30.0, small_share=0.005):
    """Whether a scene holds a wound of the kinds the network finds hardest: dark eschar (its
    median Lab lightness below `dark_lightness`) or one covering under `small_share` of the frame."""
    n, labels, stats, _ = cv2.connectedComponentsWithStats((mask > 0).astype(np.uint8), connectivity=8)
    lightness = cv2.cvtColor(image, cv2.COLOR_RGB2LAB)[..., 0].astype(np.float32) * (100.0 / 255.0)
    for i in range(1, n):
        if stats[i, cv2.CC_STAT_AREA] < small_share * mask.size or np.median(lightness[labels == i]) < dark_lightness:
            return True
    return False


def train(args):
    random.seed(SEED)
    np.random.seed(SEED)
    torch.manual_seed(SEED)
    torch.set_num_threads(args.threads)
    cv2.setNumThreads(1)
    train_names, val_names, _ = split(photo_names(args.data))
    samples = load_photos(args.data, train_names)
    photos = list(samples)
    for root in args.scenes or []:
        for scene_dir in scene_dirs(root):
            scenes = load_scenes(scene_dir, longest=args.scene_side)
            # Scenes with a dark or small wound come round more often in every epoch.
            hard = [s for s in scenes if hard_wound(*s)]
            print(f"{len(scenes)} generated scenes from {os.path.relpath(scene_dir, root)}, "
                  f"{len(hard)} with a dark or small wound", flush=True)
            samples += scenes + hard * (args.hard_repeat - 1)
    val = load_photos(args.data, val_names)
    val_scenes = load_scene_folders(args.val_scenes)
    # Wound-free crops of the training photos make up this share of every epoch.
    share = args.negative_share
    negatives_per_epoch = round(len(samples) * share / (1 - share)) if 0 < share < 1 else 0
    negatives = NegativeCrops(photos, random.Random(SEED + 2))
    # Close-ups of the training photos' wounds make up this share of every epoch.
    close_share = args.close_up_share
    close_ups_per_epoch = round(len(samples) * close_share / (1 - close_share)) if 0 < close_share < 1 else 0
    close_up_crops = CloseUpCrops(photos, random.Random(SEED + 3))
    print(f"{len(samples)} training samples, {negatives_per_epoch} wound-free crops and "
          f"{close_ups_per_epoch} close-ups of the training photos per epoch, {len(val)} "
          f"validation photos, {len(val_scenes)} validation scenes", flush=True)

    net = WoundNet(args.encoder, pretrained=not args.init)
    if args.init:
        # Training goes on from a saved checkpoint's weights, with a schedule of its own.
        net.load_state_dict(torch.load(args.init, map_location="cpu", weights_only=True)["model"])
        print(f"weights from {args.init}", flush=True)
    else:
        print(f"encoder weights from the hub: {net.encoder.pretrained_cfg.get('hf_hub_id')}", flush=True)
    print(f"WoundNet on {args.encoder} with {weight_count(net)} weights", flush=True)
    steps_per_epoch = (len(samples) + negatives_per_epoch + close_ups_per_epoch) // args.batch
    total = steps_per_epoch * args.epochs
    warmup = min(100, total // 10)
    # The pretrained encoder moves more slowly than the decoder, which starts from nothing.
    encoder_params = list(net.encoder.parameters())
    encoder_ids = {id(p) for p in encoder_params}
    decoder_params = [p for p in net.parameters() if id(p) not in encoder_ids and p.requires_grad]
    optimiser = torch.optim.AdamW([{"params": encoder_params, "lr": args.lr * args.encoder_lr_share},
                                   {"params": decoder_params, "lr": args.lr}], weight_decay=1e-4)
    schedule = torch.optim.lr_scheduler.LambdaLR(
        optimiser, lambda s: (s + 1) / warmup if s < warmup
        else 0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * (s - warmup) / max(1, total - warmup))))
    augment = Augmenter(random.Random(SEED), args.crop, (0.7 * args.size, 1.4 * args.size))
    order = random.Random(SEED + 1)
    os.makedirs(args.work, exist_ok=True)
    best, started = -1.0, time.time()
    for epoch in range(1, args.epochs + 1):
        net.train()
        # -1 stands for a fresh wound-free crop, -2 for a fresh close-up.
        indices = list(range(len(samples))) + [-1] * negatives_per_epoch + [-2] * close_ups_per_epoch
        order.shuffle(indices)
        seen, loss_sum = 0, 0.0
        for step in range(steps_per_epoch):
            batch = [augment(*(samples[i] if i >= 0 else negatives() if i == -1 else close_up_crops()))
                     for i in indices[step * args.batch:(step + 1) * args.batch]]
            x = torch.from_numpy(np.stack([b[0] for b in batch])).permute(0, 3, 1, 2).contiguous()
            y = torch.from_numpy(np.stack([b[1] for b in batch]))[:, None]
            logits = net(x)
            loss = F.binary_cross_entropy_with_logits(logits, y) + soft_dice_loss(logits, y)
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            loss_sum += float(loss) * len(batch)
            seen += len(batch)
            if epoch == 1 and step == 19:
                print(f"  20 steps in {time.time() - started:.0f} s", flush=True)
        v = validation_dice(net, val, args.size)
        line = (f"epoch {epoch}/{args.epochs} loss {loss_sum / seen:.4f} val mean Dice "
                f"{v['mean_dice']:.4f} dataset Dice {v['dataset_dice']:.4f} empty "
                f"{v['empty_predicted']}/{v['with_wound']}")
        score = v["mean_dice"]
        if val_scenes:
            vs = validation_dice(net, val_scenes, args.size)
            v["scenes"] = vs
            score = quality(v)
            line += (f"; scenes mean Dice {vs['mean_dice']:.4f} empty {vs['empty_predicted']}/"
                     f"{vs['with_wound']} wound-free masked {vs['wound_free_masked']}/{vs['wound_free']}")
        elapsed = time.time() - started
        print(line + f"; lr {schedule.get_last_lr()[1]:.2e} {elapsed / 60:.1f} min "
              f"({time.process_time() / 60:.1f} min CPU)", flush=True)
        state = {"model": net.state_dict(), "encoder": args.encoder, "epoch": epoch, "val": v}
        torch.save(state, os.path.join(args.work, f"epoch-{epoch:02d}.pt"))
        if score > best:
            best = score
            torch.save(state, os.path.join(args.work, "best.pt"))
    print(f"training took {(time.time() - started) / 60:.1f} min wall, "
          f"{time.process_time() / 60:.1f} min CPU; best validation score {best:.4f}", flush=True)
    export_checkpoint(os.path.join(args.work, "best.pt"), args.data, args.out, args.threads,
                      args.sizes, args.val_scenes, not args.no_mirror)


# ----------------------------------------------------------------------------------------------
# Holdout measurement through OpenCV, as the service runs the network

def dnn_probabilities(dnn, image, size, flip):
    canvas, box = letterbox(image, size)
    blob = canvas.astype(np.float32).transpose(2, 0, 1)[None] / 255.0
    dnn.setInput(blob)
    p = dnn.forward()[0, 0].copy()
    if flip:
        dnn.setInput(np.ascontiguousarray(blob[..., ::-1]))
        p = (p + dnn.forward()[0, 0][:, ::-1]) / 2
    return back_to_photo(p, box, image.shape)


def close_ups(samples, side=224, margin=0.25):
    """Each photo with a wound as a small close-up of it: the square around all its wounds,
    grown by `margin` of its side and kept inside the photo, shrunk to side x side. Other
    clinics' cameras and record systems keep wound photos like this."""
    out = []
    for image, mask in samples:
        ys, xs = np.nonzero(mask)
        if not len(xs):
            continue
        h, w = mask.shape
        cx, cy = (xs.min() + xs.max()) / 2, (ys.min() + ys.max()) / 2
        half = min(max(xs.max() - xs.min(), ys.max() - ys.min()) * (0.5 + margin) + 4, w / 2, h / 2)
        x0 = int(round(min(max(cx - half, 0), w - 2 * half)))
        y0 = int(round(min(max(cy - half, 0), h - 2 * half)))
        n = int(round(2 * half))
        crop = image[y0:y0 + n, x0:x0 + n]
        crop_mask = mask[y0:y0 + n, x0:x0 + n]
        out.append((cv2.resize(crop, (side, side), interpolation=cv2.INTER_AREA),
                    cv2.resize(crop_mask, (side, side), interpolation=cv2.INTER_NEAREST)))
    return out


def measure(args):
    cv2.setNumThreads(args.threads)
    dnn = cv2.dnn.readNetFromONNX(args.model)
    size, flip, threshold, share = args.size, args.flip, args.threshold, args.min_component_share
    report = {"model": os.path.basename(args.model), "size": size, "flip": flip,
              "threshold": threshold, "min_component_share": share, "min_peak": args.min_peak}

    def run(samples):
        preds, seconds = [], 0.0
        for image, mask in samples:
            t = time.process_time()
            p = dnn_probabilities(dnn, image, size, flip)
            pred = wound_mask(p, threshold, share, args.min_peak)
            seconds += time.process_time() - t
            preds.append((pred, mask > 0))
        s = summarise(preds)
        s["cpu_ms_per_photo"] = 1000 * seconds / max(1, len(samples))
        return s, preds

    if args.data:
        _, val, holdout = split(photo_names(args.data))
        # The validation slice compares candidates; the holdout is measured once, at the end.
        slice_name = "validation" if args.validation else "holdout"
        samples = load_photos(args.data, val if args.validation else holdout)
        s, preds = run(samples)
        small = [dice(p, t) for (p, t), (_, m) in zip(preds, samples)
                 if m.any() and (m > 0).mean() < 0.001]
        s["small_wounds"] = len(small)
        s["small_wound_mean_dice"] = float(np.mean(small)) if small else None
        report[slice_name] = s
        print(f"{slice_name}: " + json.dumps(s), flush=True)
        s, _ = run(close_ups(samples))
        report[slice_name + "_close_ups"] = s
        print(f"{slice_name}, 224 x 224 close-ups: " + json.dumps(s), flush=True)
    for root in args.scenes or []:
        everything = []
        for scene_dir in scene_dirs(root):
            s, preds = run(load_scenes(scene_dir))
            everything += preds
            name = os.path.relpath(scene_dir, root)
            report.setdefault("scenes", {})[name] = s
            print(f"scenes {name}: " + json.dumps(s), flush=True)
        s = summarise(everything)
        report.setdefault("scenes", {})["all"] = s
        print("scenes, all: " + json.dumps(s), flush=True)
    if args.report:
        with open(args.report, "w") as f:
            json.dump(report, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    t = sub.add_parser("train", help="train, tune on the validation slice and export")
    t.add_argument("data", help="folder with images/NNNN.jpg and labels/NNNN.png")
    t.add_argument("--scenes", action="append", help="folder of generated scenes (searched below too) to add; repeatable")
    t.add_argument("--out", default="model/wound-segmenter.onnx")
    t.add_argument("--work", default="training-run", help="folder for checkpoints")
    t.add_argument("--encoder", default="efficientnet_b0.ra_in1k", help="timm encoder, fetched pretrained from the hub")
    t.add_argument("--size", type=int, default=320, help="canvas side trained around and validated at")
    t.add_argument("--sizes", type=int, nargs="+", default=[320], help="canvas sides tuned on validation")
    t.add_argument("--epochs", type=int, default=8)
    t.add_argument("--threads", type=int, default=10)
    t.add_argument("--batch", type=int, default=8)
    t.add_argument("--lr", type=float, default=1e-3)
    t.add_argument("--encoder-lr-share", type=float, default=0.3, help="the encoder's learning rate as a share of --lr")
    t.add_argument("--crop", type=int, default=256, help="side of the training window of the canvas")
    t.add_argument("--scene-side", type=int, default=768, help="longer side generated scenes are shrunk to")
    t.add_argument("--hard-repeat", type=int, default=3,
                   help="times per epoch a scene with a dark or small wound is seen")
    t.add_argument("--init", help="checkpoint whose weights training starts from (the hub's encoder weights unless given)")
    t.add_argument("--negative-share", type=float, default=0.2,
                   help="share of each epoch made of wound-free crops of the training photos "
                        "(away from their wounds); 0 turns them off")
    t.add_argument("--close-up-share", type=float, default=0.0,
                   help="share of each epoch made of close-ups of the training photos' wounds, "
                        "shrunk to 160-320 pixels; 0 turns them off")
    t.add_argument("--no-mirror", action="store_true",
                   help="score the mirrored second pass on validation but never choose it")
    t.add_argument("--val-scenes", action="append",
                   help="folder of generated validation scenes (searched below too) that the "
                        "tuning scores beside the validation photos; repeatable")
    e = sub.add_parser("export", help="tune and export a saved checkpoint")
    e.add_argument("checkpoint")
    e.add_argument("data")
    e.add_argument("--out", default="model/wound-segmenter.onnx")
    e.add_argument("--threads", type=int, default=10)
    e.add_argument("--sizes", type=int, nargs="+", default=[320], help="canvas sides tuned on validation")
    e.add_argument("--no-mirror", action="store_true",
                   help="score the mirrored second pass on validation but never choose it")
    e.add_argument("--val-scenes", action="append",
                   help="folder of generated validation scenes that the tuning scores too")
    c = sub.add_parser("cost", help="time untrained candidates through OpenCV, one thread")
    c.add_argument("--encoders", nargs="+", default=["resnet18.a1_in1k"])
    c.add_argument("--sizes", type=int, nargs="+", default=[320, 384, 448, 512])
    c.add_argument("--reference", help="an ONNX file timed beside them, e.g. the committed model")
    c.add_argument("--work", default="cost", help="folder for the exported candidates")
    c.add_argument("--threads", type=int, default=4)
    m = sub.add_parser("measure", help="measure an ONNX file through OpenCV on the holdout")
    m.add_argument("model")
    m.add_argument("--data", help="photographs whose holdout tenth is measured")
    m.add_argument("--scenes", action="append", help="folder of held-out generated scenes (searched below too); repeatable")
    m.add_argument("--size", type=int, required=True)
    m.add_argument("--threshold", type=float, required=True)
    m.add_argument("--flip", action="store_true")
    m.add_argument("--min-component-share", type=float, default=0.0)
    m.add_argument("--min-peak", type=float, default=0.0)
    m.add_argument("--threads", type=int, default=1)
    m.add_argument("--validation", action="store_true",
                   help="measure the validation slice instead of the holdout, to compare candidates")
    m.add_argument("--report", help="JSON file for the figures")
    args = parser.parse_args()
    if args.command == "train":
        train(args)
    elif args.command == "export":
        export_checkpoint(args.checkpoint, args.data, args.out, args.threads, args.sizes, args.val_scenes,
                          not args.no_mirror)
    elif args.command == "cost":
        cost(args)
    else:
        measure(args)


if __name__ == "__main__":
    main()
