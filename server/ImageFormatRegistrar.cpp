#include "server/ImageFormatRegistrar.h"

#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImageGIF.h"
#include "imagelib/formats/TImageJPEG.h"
#include "imagelib/formats/TImagePNG.h"
#include "imagelib/formats/TImageTIFF.h"
#include "imagelib/movie/TImageKorrima.h"

// The registry keeps objects of its own made from these temporaries.
CImageFormatRegistrar::CImageFormatRegistrar() {
  TImageBMP bmp;
  RegisterImageFormat(&bmp);
  TImageJPEG jpeg;
  RegisterImageFormat(&jpeg);
  TImageTIFF tiff;
  RegisterImageFormat(&tiff);
  TImagePNG png;
  RegisterImageFormat(&png);
  TImageGIF gif;
  RegisterImageFormat(&gif);
  TImageKorrima movie;  // also makes the media-object manager
  RegisterImageFormat(&movie);
}
