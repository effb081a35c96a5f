#pragma once

// Network cameras recorded as they send them: the CPU of our recorder
// (NetworkSource + MatroskaWriter) next to `ffmpeg -rtsp_transport tcp -i URL
// -c copy` of the same RTSP stream over the same time, and what decoding a
// picture costs in each decode mode.
//
//   lumvex_bench --network [--size WxH] [--rate FPS] [--seconds T] [--audio aac|...] [--motion]
//                [--cameras N] [--pin CORES] [--ffmpeg N] [--warmup T]
//   lumvex_bench --network-decode [--size WxH] [--rate FPS] [--seconds T]
//
// The recorder is the program itself (`lumvex --headless`, settings of its
// own in a temporary folder) with N copies of the camera recorded as they
// send (streamcopy); --motion turns motion detection on, from the camera's
// 320x240 sub-stream (streamsub). --pin keeps the recorder on those cores
// (taskset). After the run every recording's pictures are counted and gaps
// where one is missing are looked for.
int RunNetworkBench(int argc, char** argv);

// The recorder as a process of its own, so that its CPU is measured apart
// from the benchmark's: `--network-recorder URL FILE [SUB-URL]`, until SIGTERM.
int RunNetworkRecorder(int argc, char** argv);
