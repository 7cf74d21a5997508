// Precompiled header of the test binaries: the program's, plus GoogleTest,
// Qt Test and what most tests include.
#pragma once
#include "pch.h"
#ifdef __cplusplus
#include <gtest/gtest.h>
#include <QtCore/QProcess>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include "support/TestSupport.h"
#endif
