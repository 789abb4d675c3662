// Fills the image library's format registry with one prototype of each format class, in the
// order in which the registry then tries them on a file.
#pragma once

class CImageFormatRegistrar {
 public:
  CImageFormatRegistrar();
};
