#!/bin/sh
# Renders resources/torvik_logo.svg into resources/torvik_logo.png with ImageMagick.
# -strip drops the time stamps, so an unchanged drawing gives an unchanged file.
set -eu
resources="$(dirname "$0")/../../resources"
convert -background none "$resources/torvik_logo.svg" -depth 8 -strip "$resources/torvik_logo.png"
