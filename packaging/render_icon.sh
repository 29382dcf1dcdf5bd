#!/bin/sh
# Renders org.torvik.TorvikConfig.svg into the 256x256 PNG icon with ImageMagick (which needs
# rsvg-convert for SVG), and that PNG into the Windows icon windows/org.torvik.TorvikConfig.ico.
# -strip drops the time stamps, so an unchanged drawing gives an unchanged file.
# Usage: render_icon.sh [--ico-only]   (--ico-only: from the committed PNG, without rsvg-convert)
set -eu
cd "$(dirname "$0")"
if [ "${1:-}" != --ico-only ]; then
    convert -background none org.torvik.TorvikConfig.svg -depth 8 -strip org.torvik.TorvikConfig.png
fi
convert org.torvik.TorvikConfig.png -strip -define icon:auto-resize=256,64,48,32,24,16 \
    windows/org.torvik.TorvikConfig.ico
