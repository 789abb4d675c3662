/*
 * The base stores no option: setting is ignored, reading gives false.
 */
#include "imagelib/movie/TImageMovie.h"

void TImageMovie::SetOption(bool) {}

bool TImageMovie::GetOption() { return false; }
