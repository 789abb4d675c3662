// The base of the movie-frame image classes: a TImage with one boolean option more.
#pragma once

#include "imagelib/core/TImage.h"

class TImageMovie : public TImage {
 public:
  virtual void SetOption(bool flag);
  virtual bool GetOption();

 protected:
  TImageMovie() = default;
};
