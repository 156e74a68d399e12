#!/bin/sh
# check_noimaging.sh <library>: the classic library built without the imaging
# library defines none of the imaging API, leaves at most the eight names it
# takes from the process unresolved, needs libusb-1.0 and no libjpeg.
set -eu
lib=$1
api="InitializeLib InitializeLibEx InitializeLibEx2 TerminateLib JpegEncoder JpegEncoderEXIF JpegDecoder
JpegDecoderEXIF JpegCrop JpegCropEx JpegCropCont JpegCropContEx GetPictovaVersion SetDebugMode FreeMemory
IdentifyProductSetting SetPictovaINIPath SetAndroidAssetManager"
allowed=" InitializeLib TerminateLib SetDebugMode JpegDecoder JpegEncoder JpegCrop JpegCropCont FreeMemory "
defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}')
for name in $api; do
  if echo "$defined" | grep -qx "$name"; then echo "defines $name"; exit 1; fi
  if echo "$undefined" | grep -qx "$name"; then
    case "$allowed" in *" $name "*) ;; *) echo "leaves $name to the process"; exit 1 ;; esac
  fi
done
needed=$(readelf -d "$lib" | grep NEEDED)
echo "$needed" | grep -q libusb-1.0 || { echo "no libusb-1.0"; exit 1; }
if echo "$needed" | grep -q libjpeg; then echo "needs libjpeg"; exit 1; fi
echo "$(basename "$lib"): imaging from the process only"
