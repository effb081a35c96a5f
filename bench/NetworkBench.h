#pragma once

// Network cameras recorded as they send them: the CPU of our recorder
// (NetworkSource + MatroskaWriter) next to `ffmpeg -rtsp_transport tcp -i URL
// -c copy` of the same RTSP stream over the same time, and what decoding a
// picture costs in each decode mode.
//
//   lumvex_bench --network [--size WxH] [--rate FPS] [--gop S] [--seconds T] [--audio aac|...]
//                [--kinds off,moving,still | --motion | --both] [--cameras N] [--pin CORES]
//                [--ffmpeg N] [--warmup T] [--runs N]
//   lumvex_bench --network-decode [--size WxH] [--rate FPS] [--seconds T]
//
// The recorders are the program itself (`lumvex --headless`, settings of
// their own in a temporary folder), each with N copies of the camera recorded
// as they send (streamcopy), one for each kind, all run at once beside the
// ffmpeg copies: "off" with motion off; "moving" with motion looked for in
// the camera's 320x240 sub-stream (streamsub) while the test picture's ball
// moves all the time; "still" the same with every cell masked, a scene where
// nothing moves. --motion is "moving", --both "off,moving". --pin keeps the
// recorders and ffmpeg on those cores (taskset); run the benchmark itself
// under taskset on other cores, so the camera's encoder stays off them. After
// each run every recording's pictures are counted and gaps where one is
// missing are looked for; --runs repeats the whole run with fresh processes
// and prints the median of the runs and their spread. CPU is the scheduler's
// count for each thread, to the nanosecond; the cameras' threads ("cam N")
// and their sub-streams' ("cam N sub") are shown apart from the rest.
int RunNetworkBench(int argc, char** argv);

// The recorder as a process of its own, so that its CPU is measured apart
// from the benchmark's: `--network-recorder URL FILE [SUB-URL]`, until SIGTERM.
int RunNetworkRecorder(int argc, char** argv);
