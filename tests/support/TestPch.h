// Precompiled header of the test binaries: the program's, plus GoogleTest.
#pragma once
#include "pch.h"
#ifdef __cplusplus
#include <gtest/gtest.h>
#endif
