// What the shared part of the stand-in library takes from each build.
#pragma once

#include <cstdint>

#include "tests/imagelib/movie/fake/KrmFake.h"

// The library version this build behaves as.
extern const uint32_t g_krmMajor;
extern const uint32_t g_krmMinor;

// The work of the export; `reserved` is 0 for the builds whose export has no third argument.
uint32_t KrmFakeCreate(const char16_t* path, KrmObject** object, uint32_t reserved);
