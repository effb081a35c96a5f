#pragma once

#include <string>

// Times opening a day of 16 cameras x 24 one-hour 1080p recordings made under `scratch`.
int RunReview(const std::string& scratch);
