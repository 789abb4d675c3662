// The image properties a JPEG reader takes from a loaded Exif block.
#pragma once

class TExifTagManager;
class TObject;

// Sets "orientation", "maker", "model", the three dates, "description", "fnumber", "iso"
// (only when the tag exists), "shutter_speed", "max_aperture", "focal_length",
// "exposure_bias", "light_source" and "user_comment" on the target, in that order. A block
// without IFD0 sets nothing. An element index outside an entry throws std::out_of_range.
void SetExifProperties(const TExifTagManager& block, TObject* target);
