# FFmpeg's libraries, built from Debian's source (scripts/fetch-ffmpeg.sh puts
# it in third_party/ffmpeg/source) with only what the recorder uses. Debian's
# own libavcodec and libavformat map about 136 shared libraries (every codec
# library, hardware acceleration, Blu-ray, SSH, SRT, ZeroMQ, ...) and ~20 MiB
# for a program that writes MPEG-4 into AVI and copies a camera's stream into
# Matroska. Ours are static and link zlib and OpenSSL only, which libcurl
# loads anyway.
#
# The target lumvex_ffmpeg carries them. -DLUMVEX_SYSTEM_FFMPEG=ON takes
# Debian's shared libraries instead (libavformat-dev and the rest).

option(LUMVEX_SYSTEM_FFMPEG "Link Debian's shared FFmpeg libraries instead of our own build" OFF)

add_library(lumvex_ffmpeg INTERFACE)

if(LUMVEX_SYSTEM_FFMPEG)
    pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
    target_link_libraries(lumvex_ffmpeg INTERFACE PkgConfig::LIBAV)
    return()
endif()

set(LUMVEX_FFMPEG_SOURCE ${CMAKE_SOURCE_DIR}/third_party/ffmpeg/source)
if(NOT EXISTS ${LUMVEX_FFMPEG_SOURCE}/.lumvex-complete)
    message(FATAL_ERROR "FFmpeg's source is missing from third_party/ffmpeg/source: "
                        "run ./scripts/install-deps.sh (or configure with -DLUMVEX_SYSTEM_FFMPEG=ON)")
endif()

# Debian's version of the source, in FFmpeg's own version text: another source
# fetched configures and builds it again.
file(STRINGS ${LUMVEX_FFMPEG_SOURCE}/.lumvex-complete LUMVEX_FFMPEG_MARK)
list(GET LUMVEX_FFMPEG_MARK 0 LUMVEX_FFMPEG_PACKAGE)
string(REGEX REPLACE "^ffmpeg_[^-]*-" "" LUMVEX_FFMPEG_PACKAGE "${LUMVEX_FFMPEG_PACKAGE}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMVEX_FFMPEG_SOURCE}/.lumvex-complete)

# Our own changes to it (cmake/ffmpeg-patches/), which fetch-ffmpeg.sh applies
# and notes by the same sum: a source without the ones here is not built, and
# other changes configure and build it again (the sum is in its version text).
file(GLOB LUMVEX_FFMPEG_PATCHES ${CMAKE_SOURCE_DIR}/cmake/ffmpeg-patches/*.patch)
list(SORT LUMVEX_FFMPEG_PATCHES)
set(patch_text "")
foreach(patch ${LUMVEX_FFMPEG_PATCHES})
    file(READ ${patch} text)
    string(APPEND patch_text "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
endforeach()
string(SHA256 patch_sum "${patch_text}")
string(SUBSTRING ${patch_sum} 0 16 patch_sum)
set(patched "")
list(LENGTH LUMVEX_FFMPEG_MARK marks)
if(marks GREATER 1)
    list(GET LUMVEX_FFMPEG_MARK 1 patched)
endif()
if(NOT patched STREQUAL "patches ${patch_sum}")
    message(FATAL_ERROR "FFmpeg's source in third_party/ffmpeg/source lacks our changes in cmake/ffmpeg-patches/: "
                        "run ./scripts/install-deps.sh (or ./scripts/fetch-ffmpeg.sh)")
endif()
string(SUBSTRING ${patch_sum} 0 8 patch_sum)
string(APPEND LUMVEX_FFMPEG_PACKAGE "-lumvex.${patch_sum}")

find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_program(LUMVEX_NASM nasm REQUIRED)

# What the program and its tests ask libavcodec and libavformat for, and what
# those need on their own. Encoders: the AVI writer's codes (XVID/DIVX MPEG-4,
# PIM1, MJPG, MP42, DIV3, U263, FLV1), the picture formats a painter saves,
# AAC (the tests make sound for Matroska). Decoders: the same for reading our
# recordings back, the network cameras' H.264, H.265, MJPEG and MPEG-4 with
# AAC and G.711 (learnt when a stream opens; Opus is only copied, and what it
# is comes from the camera's description, so it needs no decoder and no
# libswresample), the pictures a painter loads. Containers: AVI and Matroska written and read; RTSP, HTTP multipart
# JPEG and MPEG-TS, FLV over RTMP from cameras; MP4 and raw streams as video
# files that stand in for a camera.
set(LUMVEX_FFMPEG_COMPONENTS
    --enable-encoder=mpeg4,mpeg1video,mjpeg,msmpeg4v2,msmpeg4v3,h263,flv,png,bmp,tiff,pgm,ppm,aac
    --enable-decoder=mpeg4,mpeg1video,mpeg2video,mjpeg,msmpeg4v2,msmpeg4v3,h263,h263i,flv,h264,hevc
    --enable-decoder=aac,aac_latm,pcm_alaw,pcm_mulaw
    --enable-decoder=png,bmp,tiff,pgm,ppm,pbm,pam,pgmyuv
    --enable-muxer=avi,matroska
    --enable-demuxer=avi,matroska,mov,mpegts,flv,live_flv,rtsp,mjpeg,mpjpeg,h264,hevc,m4v
    --enable-demuxer=image2,image_png_pipe,image_bmp_pipe,image_tiff_pipe,image_pgm_pipe,image_ppm_pipe
    --enable-demuxer=image_pbm_pipe,image_pam_pipe,image_pgmyuv_pipe
    --enable-parser=h264,hevc,mjpeg,mpeg4video,mpegvideo,h263,aac,aac_latm,opus,png,bmp,pnm
    --enable-bsf=extract_extradata,aac_adtstoasc
    --enable-protocol=file,tcp,udp,rtp,http,https,httpproxy,tls,rtmp)

set(LUMVEX_FFMPEG_PREFIX ${CMAKE_BINARY_DIR}/ffmpeg)
set(LUMVEX_FFMPEG_CONFIGURE
    ${LUMVEX_FFMPEG_SOURCE}/configure --prefix=${LUMVEX_FFMPEG_PREFIX}
    --disable-everything --disable-programs --disable-doc --disable-autodetect
    --enable-static --disable-shared --enable-pic
    --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc
    # Cameras open and decode side by side: FFmpeg's one-time set-ups must be thread-safe.
    --enable-pthreads
    --enable-zlib --enable-openssl
    --x86asmexe=${LUMVEX_NASM} --extra-version=${LUMVEX_FFMPEG_PACKAGE}
    # Optimised, with debug information like the rest of the program.
    --enable-debug --disable-stripping
    ${LUMVEX_FFMPEG_COMPONENTS})

set(LUMVEX_FFMPEG_LIBRARIES avformat avcodec swscale avutil)
set(LUMVEX_FFMPEG_FILES)
foreach(library ${LUMVEX_FFMPEG_LIBRARIES})
    list(APPEND LUMVEX_FFMPEG_FILES ${LUMVEX_FFMPEG_PREFIX}/lib/lib${library}.a)
endforeach()

include(ExternalProject)
# Configured again, and so built again, only when the command above changes.
ExternalProject_Add(ffmpeg_build
    SOURCE_DIR ${LUMVEX_FFMPEG_SOURCE}
    BINARY_DIR ${CMAKE_BINARY_DIR}/ffmpeg-build
    INSTALL_DIR ${LUMVEX_FFMPEG_PREFIX}
    CONFIGURE_COMMAND ${LUMVEX_FFMPEG_CONFIGURE}
    BUILD_COMMAND $(MAKE)
    INSTALL_COMMAND $(MAKE) install
    BUILD_BYPRODUCTS ${LUMVEX_FFMPEG_FILES}
    LOG_CONFIGURE ON LOG_OUTPUT_ON_FAILURE ON)

file(MAKE_DIRECTORY ${LUMVEX_FFMPEG_PREFIX}/include)
foreach(library ${LUMVEX_FFMPEG_LIBRARIES})
    add_library(lumvex_ffmpeg_${library} STATIC IMPORTED)
    set_target_properties(lumvex_ffmpeg_${library} PROPERTIES
        IMPORTED_LOCATION ${LUMVEX_FFMPEG_PREFIX}/lib/lib${library}.a)
    add_dependencies(lumvex_ffmpeg_${library} ffmpeg_build)
    target_link_libraries(lumvex_ffmpeg INTERFACE lumvex_ffmpeg_${library})
endforeach()
target_include_directories(lumvex_ffmpeg INTERFACE ${LUMVEX_FFMPEG_PREFIX}/include)
target_link_libraries(lumvex_ffmpeg INTERFACE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads m)
# Our copy stays ours: none of its symbols is exported, so Debian's
# libavcodec, which GStreamer's libav plug-in or OpenCV may load into the same
# process, never binds to it, nor we to that one.
list(TRANSFORM LUMVEX_FFMPEG_LIBRARIES PREPEND lib OUTPUT_VARIABLE excluded)
list(TRANSFORM excluded APPEND .a)
list(JOIN excluded ":" excluded)
target_link_options(lumvex_ffmpeg INTERFACE "LINKER:--exclude-libs,${excluded}")
add_dependencies(lumvex_ffmpeg ffmpeg_build)
