#pragma once

// Network cameras recorded as they send them: the CPU of our recorder
// (NetworkSource + MatroskaWriter) next to `ffmpeg -rtsp_transport tcp -i URL
// -c copy` of the same RTSP stream over the same time, and what decoding a
// picture costs in each decode mode.
//
//   lumvex_bench --network [--size WxH] [--rate FPS] [--seconds T] [--audio aac|...] [--motion]
//   lumvex_bench --network-decode [--size WxH] [--rate FPS] [--seconds T]
//
// --motion also decodes the camera's 320x240 sub-stream and looks for motion
// in every picture of it, as a recorder with motion detection on would.
int RunNetworkBench(int argc, char** argv);

// The recorder as a process of its own, so that its CPU is measured apart
// from the benchmark's: `--network-recorder URL FILE [SUB-URL]`, until SIGTERM.
int RunNetworkRecorder(int argc, char** argv);
