#pragma once

// Gives CvvImage::ShowInWindow a window of Qt's: one top-level window per
// name, showing the newest image it was given. Called once by the windowed program.
void InstallImageWindows();
