/*
 * Frees an image record, whose owned pixel vector is destroyed with it.
 */
#include "highlight/gl/ImageUtil.h"

void imgDestroyImage(Image_* image) { delete image; }
