#!/bin/sh
# Makes the application icons from the page's product mark (web/public/velmora-mark-512.png).
# Needs ImageMagick and Node.js. The results are committed; run again only when the mark changes.
set -eu
cd "$(dirname "$0")"
mark=../web/public/velmora-mark-512.png
convert "$mark" -resize 32x32 -define png:color-type=6 32x32.png
convert "$mark" -resize 128x128 -define png:color-type=6 128x128.png
convert "$mark" -resize 256x256 -define png:color-type=6 128x128@2x.png
convert "$mark" -define icon:auto-resize=256,128,64,48,32,16 icon.ico
convert "$mark" -resize 16x16 -define png:color-type=6 /tmp/velmora-icon-16.png
convert "$mark" -resize 64x64 -define png:color-type=6 /tmp/velmora-icon-64.png
# icns: "icns", total length, then (type, length, PNG data) per size.
node -e '
const fs = require("fs");
const parts = [["icp4", "/tmp/velmora-icon-16.png"], ["icp6", "/tmp/velmora-icon-64.png"],
  ["ic07", "128x128.png"], ["ic08", "128x128@2x.png"], ["ic09", process.argv[1]]];
const chunks = parts.map(([type, file]) => {
  const data = fs.readFileSync(file);
  const head = Buffer.alloc(8); head.write(type, 0, "ascii"); head.writeUInt32BE(data.length + 8, 4);
  return Buffer.concat([head, data]);
});
const body = Buffer.concat(chunks);
const head = Buffer.alloc(8); head.write("icns", 0, "ascii"); head.writeUInt32BE(body.length + 8, 4);
fs.writeFileSync("icon.icns", Buffer.concat([head, body]));
' "$mark"
rm -f /tmp/velmora-icon-16.png /tmp/velmora-icon-64.png
