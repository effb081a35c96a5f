#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>

class CellCanvas;

// A rectangle given by two corners, as the callers pass it.
struct CornerRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Holds one image and paints it into a preview cell: shrunk with area
// averaging, enlarged with nearest neighbour, copied at equal size. The
// aspect ratio is not kept; the picture fills the rectangle.
class CvvImage {
public:
    enum Origin { kTopLeft = 0, kBottomLeft = 1 };
    enum class Scaling { None, Shrink, Stretch };

    CvvImage() = default;
    virtual ~CvvImage() = default;

    virtual bool MakeImage(int width, int height, int bitsPerPixel, int origin);
    virtual bool LoadFile(const std::string& path, int colourMode);
    virtual bool LoadFileRegion(const std::string& path, int colourMode, const CornerRect& rect);
    virtual bool LoadFileRegion(const std::string& path, int colourMode, int x, int y, int width, int height);
    virtual bool SaveFile(const std::string& path);
    virtual void CopyImage(const cv::Mat& image, int colourMode, int origin = kTopLeft);
    virtual void CopyImage(const CvvImage& other, int colourMode);
    virtual void ReleaseImage();
    virtual void FillColour(uint32_t colour);
    virtual void PaintAt(CellCanvas& target, int x, int y, int width, int height, int sourceX, int sourceY);
    virtual void ShowInWindow(const std::string& windowName);
    virtual void PaintIntoRect(CellCanvas* target, const CornerRect* rect);

    // Who draws ShowInWindow's window: the windowed program sets a Qt window
    // here (this library links no widgets); without one nothing is shown.
    using WindowShower = std::function<void(const std::string& windowName, const cv::Mat& image)>;
    static void SetWindowShower(WindowShower shower);

    int BitsPerPixel() const;
    static cv::Rect NormalizeRect(const CornerRect& rect);
    // How a source of this width is fitted into a target of that width.
    static Scaling ScalingFor(const cv::Rect& source, const cv::Rect& target);

    // The image; callers that lend a frame assign it and reset it afterwards.
    // A region of interest is expressed as a sub-matrix header.
    cv::Mat m_pImage;
    int m_origin = kTopLeft;
    cv::Rect m_roi;  // empty = the whole image
};
