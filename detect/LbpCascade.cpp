/*
 * Reads a cascade from XML and slides its window over a grey picture to find objects. Load fills
 * three tables that refer to each other by index: a stage holds a run of stumps, a stump names a
 * feature. Find shrinks the picture step by step, turns each feature into offsets into that
 * scale's integral image and lets StagesPassed judge each window it looks at. Windows that pass
 * all stages are scaled back to the picture's own pixels and merged by GroupWindows. The search
 * checks no index, so it relies on the checks at the end of Load.
 */
#include "detect/LbpCascade.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// GroupWindows uses this twice: for how far apart the edges of two alike windows may lie, and for
// how far a smaller mean may stick out of a larger one and still count as inside it.
constexpr double kGroupEps = 0.2;
// Far more than any model ships; a file past it is not one.
constexpr int kMostStumps = 100000;

// One part that is not a number empties the whole list, so the callers' checks on its size reject
// bad text as well as a wrong count.
std::vector<double> Numbers(const QString& text)
{
    std::vector<double> numbers;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok) {
            return {};
        }
        numbers.push_back(value);
    }
    return numbers;
}

// The root of the node's group. Each step also hangs the node on its grandparent, which shortens
// the path for later calls, so `parent` changes even though this only looks something up.
int Find(std::vector<int>& parent, int node)
{
    while (parent[node] != node) {
        parent[node] = parent[parent[node]];
        node = parent[node];
    }
    return node;
}

bool Alike(const cv::Rect& a, const cv::Rect& b, double eps)
{
    // The smaller width and height set the tolerance, for each of the four edges. Sizes 40 x 40
    // and 50 x 50 at eps 0.2 give 0.2 * 80 * 0.5 = 8: with the same top left corner their right
    // edges lie 10 apart, so they are not alike.
    const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
    return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
           std::abs(a.x + a.width - b.x - b.width) <= delta && std::abs(a.y + a.height - b.y - b.height) <= delta;
}

}  // namespace

bool LbpCascade::Load(const std::string& path)
{
    // Cleared before the file is opened, so that a failed load leaves the cascade empty and not
    // with the model of an earlier call.
    m_features.clear();
    m_stumps.clear();
    m_stages.clear();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QXmlStreamReader xml(&file);
    QString featureType;
    QString stageType;
    int width = 0;
    int height = 0;
    bool ok = true;
    // Carries a stump's nodes from its internalNodes element to the leafValues element that
    // follows.
    std::vector<double> pendingNodes;
    while (ok && !xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QStringView name = xml.name();
        if (name == QLatin1String("featureType") && featureType.isEmpty()) {
            featureType = xml.readElementText().trimmed();
        } else if (name == QLatin1String("stageType") && stageType.isEmpty()) {
            stageType = xml.readElementText().trimmed();
        } else if (name == QLatin1String("width") && width == 0) {
            width = xml.readElementText().trimmed().toInt();
        } else if (name == QLatin1String("height") && height == 0) {
            height = xml.readElementText().trimmed().toInt();
        } else if (name == QLatin1String("stageThreshold")) {
            Stage stage;
            stage.threshold = static_cast<float>(xml.readElementText().trimmed().toDouble(&ok));
            // Stumps are appended in file order, so those of one stage lie together from here on;
            // `count` grows as their leaves are read.
            stage.first = static_cast<int>(m_stumps.size());
            m_stages.push_back(stage);
        } else if (name == QLatin1String("internalNodes")) {
            // A stump: left 0, right -1, the feature, eight words of codes.
            pendingNodes = Numbers(xml.readElementText());
            // A stump needs a stage that is already open, because its leaves are counted on
            // m_stages.back().
            ok = pendingNodes.size() == 11 && !m_stages.empty() && m_stumps.size() < kMostStumps;
        } else if (name == QLatin1String("leafValues")) {
            const std::vector<double> leaves = Numbers(xml.readElementText());
            ok = leaves.size() == 2 && pendingNodes.size() == 11;
            if (ok) {
                Stump stump;
                stump.feature = static_cast<int>(pendingNodes[2]);
                for (size_t word = 0; word < 8; ++word) {
                    // The words are read as signed numbers and may be negative. Going through
                    // int32_t keeps their bits (-1 becomes 0xFFFFFFFF); a negative double cast
                    // straight to an unsigned type is undefined.
                    stump.codes[word] = static_cast<uint32_t>(static_cast<int32_t>(pendingNodes[3 + word]));
                }
                stump.leaves[0] = static_cast<float>(leaves[0]);
                stump.leaves[1] = static_cast<float>(leaves[1]);
                m_stumps.push_back(stump);
                ++m_stages.back().count;
                // Emptied so that a second leafValues without nodes of its own fails the size
                // check.
                pendingNodes.clear();
            }
        } else if (name == QLatin1String("rect")) {
            const std::vector<double> rect = Numbers(xml.readElementText());
            ok = rect.size() == 4;
            if (ok) {
                m_features.push_back({cv::Rect(static_cast<int>(rect[0]), static_cast<int>(rect[1]),
                                               static_cast<int>(rect[2]), static_cast<int>(rect[3]))});
            }
        }
    }
    // A parse error also ends the loop above, with `ok` still true, so it has to be asked for
    // here.
    ok = ok && !xml.hasError() && featureType == QLatin1String("LBP") && stageType == QLatin1String("BOOST") &&
         width > 0 && height > 0 && width < 1000 && height < 1000 && !m_stages.empty();
    // Every block of every feature inside the window, every stump's feature there.
    for (const Feature& feature : m_features) {
        const cv::Rect& b = feature.blocks;
        // The far corner may lie on the window's edge: x 3 with blocks 7 wide ends at 3 + 21 = 24,
        // which fits a window of 24, as the integral image has one column and one row more than
        // the picture.
        ok = ok && b.x >= 0 && b.y >= 0 && b.width > 0 && b.height > 0 && b.x + 3 * b.width <= width &&
             b.y + 3 * b.height <= height;
    }
    for (const Stump& stump : m_stumps) {
        ok = ok && stump.feature >= 0 && stump.feature < static_cast<int>(m_features.size());
    }
    if (!ok) {
        m_features.clear();
        m_stumps.clear();
        m_stages.clear();
        return false;
    }
    m_window = cv::Size(width, height);
    return true;
}

// Stops at the first stage whose sum falls short, so most of the work is saved on windows that
// fail early. A result of 0 means that the first stage refused the window, which Find uses to skip
// ahead.
size_t LbpCascade::StagesPassed(const int* integral, const std::vector<std::array<int, 16>>& corners, int origin) const
{
    const int* at = integral + origin;
    for (size_t passed = 0; passed < m_stages.size(); ++passed) {
        const Stage& stage = m_stages[passed];
        float sum = 0;
        for (int index = stage.first; index < stage.first + stage.count; ++index) {
            const Stump& stump = m_stumps[static_cast<size_t>(index)];
            const std::array<int, 16>& c = corners[static_cast<size_t>(stump.feature)];
            // The 4 x 4 corners of the 3 x 3 blocks, row by row.
            int p[16];
            for (int k = 0; k < 16; ++k) {
                p[k] = at[c[static_cast<size_t>(k)]];
            }
            const auto block = [&p](int row, int column) {
                const int k = row * 4 + column;
                // The sum of one block from its four corners. The centre block has k = 5, which
                // makes p[5] - p[6] - p[9] + p[10].
                return p[k] - p[k + 1] - p[k + 4] + p[k + 5];
            };
            const int centre = block(1, 1);
            // Clockwise from the top left, the top left block the highest bit.
            const int code = (block(0, 0) >= centre ? 128 : 0) | (block(0, 1) >= centre ? 64 : 0) |
                             (block(0, 2) >= centre ? 32 : 0) | (block(1, 2) >= centre ? 16 : 0) |
                             (block(2, 2) >= centre ? 8 : 0) | (block(2, 1) >= centre ? 4 : 0) |
                             (block(2, 0) >= centre ? 2 : 0) | (block(1, 0) >= centre ? 1 : 0);
            // The 256 possible codes are one bit each in eight words: code 200 is bit 8 of word 6.
            // A set bit takes the first leaf. Blocks equal to the centre count as brighter, so a
            // flat area has code 255.
            sum += stump.leaves[(stump.codes[static_cast<size_t>(code >> 5)] & (1u << (code & 31))) ? 0 : 1];
        }
        if (sum < stage.threshold) {
            return passed;
        }
    }
    return m_stages.size();
}

std::vector<cv::Rect> LbpCascade::Find(const cv::Mat& grey, double scaleStep, int leastNeighbours,
                                       cv::Size leastSize, const cv::Mat& where) const
{
    std::vector<cv::Rect> windows;
    if (Empty() || grey.empty() || grey.type() != CV_8UC1 || scaleStep <= 1.0) {
        return {};
    }
    // A mask of another size or type is ignored, and the whole picture is searched.
    const bool everywhere = where.empty() || where.size() != grey.size() || where.type() != CV_8UC1;
    cv::Mat scaled;
    cv::Mat integral;
    std::vector<std::array<int, 16>> corners(m_features.size());
    // The picture shrinks while the cascade's window keeps its size, so the features never need
    // scaling. The loop ends because scaleStep is above 1 and the shrunken picture at last no
    // longer exceeds the window.
    for (double factor = 1;; factor *= scaleStep) {
        const cv::Size window(static_cast<int>(std::lround(m_window.width * factor)),
                              static_cast<int>(std::lround(m_window.height * factor)));
        const cv::Size size(static_cast<int>(std::lround(grey.cols / factor)),
                            static_cast<int>(std::lround(grey.rows / factor)));
        if (size.width - m_window.width <= 0 || size.height - m_window.height <= 0) {
            break;
        }
        if (window.width < leastSize.width || window.height < leastSize.height) {
            // Only this scale is too fine; the windows grow with the factor, so later ones may be
            // large enough.
            continue;
        }
        if (size == grey.size()) {
            // Shares the pixels without a copy. A later resize asks for another size, so it
            // allocates its own picture and does not write into `grey`.
            scaled = grey;
        } else {
            cv::resize(grey, scaled, size, 0, 0, cv::INTER_LINEAR);
        }
        cv::integral(scaled, integral, CV_32S);
        // Counted in ints, not bytes, because the offsets below index an int pointer.
        const int stride = static_cast<int>(integral.step1());
        for (size_t index = 0; index < m_features.size(); ++index) {
            const cv::Rect& b = m_features[index].blocks;
            for (int row = 0; row < 4; ++row) {
                for (int column = 0; column < 4; ++column) {
                    // Relative to the window's top left, so one table serves all windows of this
                    // scale. It is refilled at each scale because the stride changes: with stride
                    // 101 and a block at (2, 1) sized 3 x 4, row 1, column 2 gives 5 * 101 + 8 =
                    // 513.
                    corners[index][static_cast<size_t>(row * 4 + column)] =
                        (b.y + row * b.height) * stride + b.x + column * b.width;
                }
            }
        }
        // Every other window at the finer scales, as the cascade was made to
        // be searched; past a window the first stage throws out, the next
        // one is passed over too (its neighbour looks almost the same).
        const int step = factor > 2.0 ? 1 : 2;
        const int* sums = integral.ptr<int>(0);
        for (int y = 0; y < size.height - m_window.height; y += step) {
            // The mask has the size of the unscaled picture, so the centre is taken back to that
            // size. Rounding may push it past the last row, hence the limit.
            const int centreY = std::min(grey.rows - 1, static_cast<int>(std::lround(y * factor)) + window.height / 2);
            const uint8_t* wanted = everywhere ? nullptr : where.ptr<uint8_t>(centreY);
            for (int x = 0; x < size.width - m_window.width; x += step) {
                if (wanted != nullptr &&
                    wanted[std::min(grey.cols - 1, static_cast<int>(std::lround(x * factor)) + window.width / 2)] == 0) {
                    continue;
                }
                const size_t passed = StagesPassed(sums, corners, y * stride + x);
                if (passed == m_stages.size()) {
                    windows.emplace_back(static_cast<int>(std::lround(x * factor)),
                                         static_cast<int>(std::lround(y * factor)), window.width, window.height);
                } else if (passed == 0) {
                    // Comes on top of the loop's own step: at step 2, a window refused at x 10 is
                    // followed by the one at 14.
                    x += step;
                }
            }
        }
    }
    return GroupWindows(windows, leastNeighbours, kGroupEps);
}

// Compares each pair of windows, so the time grows with the square of their number. Likeness
// carries over: if A is like B and B like C, all three form one group even when A and C differ
// more than `eps` allows.
std::vector<cv::Rect> GroupWindows(const std::vector<cv::Rect>& windows, int leastNeighbours, double eps)
{
    const int count = static_cast<int>(windows.size());
    std::vector<int> parent(windows.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (int a = 0; a < count; ++a) {
        for (int b = a + 1; b < count; ++b) {
            if (Alike(windows[static_cast<size_t>(a)], windows[static_cast<size_t>(b)], eps)) {
                parent[static_cast<size_t>(Find(parent, a))] = Find(parent, b);
            }
        }
    }
    std::vector<int> group(windows.size(), -1);
    std::vector<cv::Rect2d> sums;
    std::vector<int> members;
    for (int index = 0; index < count; ++index) {
        const int root = Find(parent, index);
        if (group[static_cast<size_t>(root)] < 0) {
            // Roots are scattered over the windows' indices; this numbers the groups from 0 in the
            // order they first appear.
            group[static_cast<size_t>(root)] = static_cast<int>(sums.size());
            sums.emplace_back(0, 0, 0, 0);
            members.push_back(0);
        }
        const int g = group[static_cast<size_t>(root)];
        const cv::Rect& w = windows[static_cast<size_t>(index)];
        sums[static_cast<size_t>(g)].x += w.x;
        sums[static_cast<size_t>(g)].y += w.y;
        sums[static_cast<size_t>(g)].width += w.width;
        sums[static_cast<size_t>(g)].height += w.height;
        ++members[static_cast<size_t>(g)];
    }
    std::vector<cv::Rect> means;
    for (size_t g = 0; g < sums.size(); ++g) {
        const double share = 1.0 / members[g];
        means.emplace_back(static_cast<int>(std::lround(sums[g].x * share)), static_cast<int>(std::lround(sums[g].y * share)),
                           static_cast<int>(std::lround(sums[g].width * share)),
                           static_cast<int>(std::lround(sums[g].height * share)));
    }
    std::vector<cv::Rect> kept;
    for (size_t a = 0; a < means.size(); ++a) {
        const int strength = members[a];
        // The count must exceed the limit: with leastNeighbours 3, a group of three is dropped and
        // one of four stays.
        if (strength <= leastNeighbours) {
            continue;
        }
        bool inside = false;
        for (size_t b = 0; b < means.size() && !inside; ++b) {
            const int other = members[b];
            if (b == a || other <= leastNeighbours) {
                continue;
            }
            const cv::Rect& r1 = means[a];
            const cv::Rect& r2 = means[b];
            const int dx = static_cast<int>(std::lround(r2.width * eps));
            const int dy = static_cast<int>(std::lround(r2.height * eps));
            // Lying inside is not enough while the inner group has three windows or more: the
            // outer one must then have more windows than it, and more than 3. Five windows inside
            // a group of eight are dropped, five inside another five stay.
            inside = r1.x >= r2.x - dx && r1.y >= r2.y - dy && r1.x + r1.width <= r2.x + r2.width + dx &&
                     r1.y + r1.height <= r2.y + r2.height + dy && (other > std::max(3, strength) || strength < 3);
        }
        if (!inside) {
            kept.push_back(means[a]);
        }
    }
    return kept;
}
