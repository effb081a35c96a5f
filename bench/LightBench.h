#pragma once

// What the recorder holds and loads, and what faces cost:
//
//   lumvex_bench --light [--seconds T] [--only memory|faces|many] [--cameras N] [--many-seconds T]
//
// memory: `lumvex --headless` (settings of its own in a temporary folder)
//   with 1, 4 and 16 cameras of 640x480 at 15 fps (GStreamer's test source:
//   the program itself, no pre-made frames) and the window with no camera
//   (offscreen platform), each after T s (10): resident memory, MiB per
//   camera, shared libraries mapped (distinct files in /proc/PID/maps).
// faces: the worst-case scene (1280x720, something moving in every part of
//   the picture, sensor grain) through the real path at 15 fps for T s,
//   with motion only and with motion and faces (the default): CPU per frame
//   of the whole process, and what faces add.
// many: N cameras (100) of 640x480 at 15 fps from pre-made YUYV buffers
//   through the real path, motion and faces as by default, for 60 s; each
//   source holds half a second of frames, as a camera's driver would, and
//   counts the ones it had to drop. Frames missing = expected - recorded.
int RunLightBench(int argc, char** argv);
