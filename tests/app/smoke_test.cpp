/*
 * Checks that the test program runs and a Windows call answers.
 */
#include <gtest/gtest.h>
#include <windows.h>
TEST(Smoke, Wine) { EXPECT_NE(GetTickCount(), 0u); }
