/*
 * Table-driven tests of the geometry helpers: which screen holds a point under half-open frames,
 * how a point off every screen is moved onto the nearest screen edge, the nearest point on a
 * vertical or horizontal segment, desktop-to-window conversion, tolerance comparisons, point
 * arithmetic and packing into PFRect and PFPoint. Screen lists come from makeScreens, where a null
 * entry stands for a screen that has gone, so each helper is also checked against such gaps and
 * against an empty list.
 */
#include "highlight/PFUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Screen.h"
#include "platform/Types.h"
#include "platform/Window.h"

namespace {

// A frame per screen; nullopt stands for a screen that has gone and is left as an empty entry.
ScreenList makeScreens(const std::vector<std::optional<CGRect>>& frames) {
  ScreenList screens;
  for (const auto& frame : frames) {
    if (frame) {
      auto screen = std::make_shared<platform::Screen>();
      screen->frame = *frame;
      screens.push_back(screen);
    } else {
      // The null entry is kept rather than skipped, so the indexes of the later screens do not
      // shift.
      screens.push_back(nullptr);
    }
  }
  return screens;
}

const CGRect kLaptop = CGRectMake(0, 0, 1440, 900);
const CGRect kMonitorRightOfLaptop = CGRectMake(1440, 0, 1920, 1080);

std::string describe(CGPoint p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// A window whose frame is fixed at construction, so the expected converted points can be worked
// out by hand.
class FixedFrameWindow : public platform::Window {
 public:
  explicit FixedFrameWindow(CGRect frame) : frame_(frame) {}
  CGRect frame() const override { return frame_; }

 private:
  CGRect frame_;
};

TEST(PFUtilsScreenContainingPoint, FindsTheFirstScreenWhoseHalfOpenFrameHoldsThePoint) {
  struct Case {
    const char* name;
    std::vector<std::optional<CGRect>> frames;
    CGPoint point;
    int64_t expected;
  };
  const Case cases[] = {
      {"last inside column and row", {kLaptop}, {1439, 899}, 0},
      {"bottom left corner is inside", {kLaptop}, {0, 0}, 0},
      {"top edge is outside", {kLaptop}, {500, 900}, -1},
      {"right edge is outside", {kLaptop}, {1440, 500}, -1},
      {"left of the screen", {kLaptop}, {-0.5, 500}, -1},
      {"shared edge belongs to the right-hand screen", {kLaptop, kMonitorRightOfLaptop}, {1440, 500}, 1},
      {"just left of the shared edge", {kLaptop, kMonitorRightOfLaptop}, {1439.9, 500}, 0},
      {"overlapping screens: the earlier wins", {kMonitorRightOfLaptop, kLaptop, kMonitorRightOfLaptop},
       {2000, 500}, 0},
      {"empty list", {}, {0, 0}, -1},
      {"a gone screen holds nothing, not even the origin", {std::nullopt, kLaptop}, {0, 0}, 1},
      {"only gone screens", {std::nullopt, std::nullopt}, {0, 0}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screenContainingPoint(c.point, makeScreens(c.frames)), c.expected)
        << "expected screen index " << c.expected << " for " << describe(c.point);
  }
}

TEST(PFUtilsFindPointOnTheEdgeOfScreen, MovesThePointToTheNearestLastInsideColumnOrRow) {
  struct Case {
    const char* name;
    std::vector<std::optional<CGRect>> frames;
    CGPoint point;
    CGPoint expected;
  };
  const CGRect left = CGRectMake(0, 0, 100, 100);
  const CGRect right = CGRectMake(200, 0, 100, 100);
  const Case cases[] = {
      {"right of the screen comes to the last column", {kLaptop}, {1440, 500}, {1439, 500}},
      {"beyond the top right comes to the corner", {kLaptop}, {2000, 2000}, {1439, 899}},
      {"left of the screen comes to the first column", {kLaptop}, {-10, 450}, {0, 450}},
      {"below the screen comes to the first row", {kLaptop}, {700, -40}, {700, 0}},
      {"above the laptop: its top edge (101 away) beats the monitor's left edge (440 away)",
       {kLaptop, kMonitorRightOfLaptop}, {1000, 1000}, {1000, 899}},
      {"halfway between two screens goes to the earlier one", {left, right}, {149.5, 50}, {99, 50}},
      {"the same tie with the list reversed", {right, left}, {149.5, 50}, {200, 50}},
      {"equally near the bottom and left edges: bottom is tried first", {left}, {5, 5}, {5, 0}},
      {"empty list", {}, {500, 500}, {0, 0}},
      {"a gone screen is a zero rectangle at the origin and still attracts",
       {std::nullopt, CGRectMake(1000, 0, 100, 100)}, {10, 10}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenList screens = makeScreens(c.frames);
    const CGPoint result = findPointOnTheEdgeOfScreen(c.point, screens);
    EXPECT_EQ(result, c.expected) << "expected " << describe(c.point) << " to move to "
                                  << describe(c.expected) << ", got " << describe(result);
    // The check is skipped when the list is empty or starts with a gone screen, as in the last two
    // cases, whose (0, 0) lies in no screen.
    if (!screens.empty() && screens.front()) {
      EXPECT_NE(screenContainingPoint(result, screens), -1)
          << "the moved point should lie inside a screen again";
    }
  }
}

TEST(PFUtilsNearestPointToVHSegment, ClampsAlongVerticalAndHorizontalSegments) {
  struct Case {
    const char* name;
    CGPoint point;
    CGPoint a;
    CGPoint b;
    CGPoint expected;
  };
  const Case cases[] = {
      {"vertical, above the top end", {7, 20}, {5, 0}, {5, 10}, {5, 10}},
      {"vertical, below the bottom end", {7, -3}, {5, 0}, {5, 10}, {5, 0}},
      {"vertical, alongside", {7, 4}, {5, 0}, {5, 10}, {5, 4}},
      {"vertical with the ends given top first", {7, 20}, {5, 10}, {5, 0}, {5, 10}},
      {"horizontal, left of both ends", {-5, 8}, {10, 3}, {0, 3}, {0, 3}},
      {"horizontal, right of both ends", {15, 8}, {10, 3}, {0, 3}, {10, 3}},
      {"horizontal, above the middle", {4, 8}, {10, 3}, {0, 3}, {4, 3}},
      {"vertical within the 0.0001 tolerance keeps the lower end's x", {7, 4}, {5, 0}, {5.00005, 10},
       {5, 4}},
      {"a single point is treated as vertical", {7, 4}, {5, 5}, {5, 5}, {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CGPoint result = nearestPointToVHSegment(c.point, c.a, c.b);
    EXPECT_EQ(result, c.expected) << "expected " << describe(c.expected) << ", got " << describe(result);
  }
}

TEST(PFUtilsNearestPointToVHSegment, RejectsASegmentThatIsNeitherVerticalNorHorizontal) {
  // The second segment's x values differ by 0.0002, beyond the 0.0001 tolerance, so it is rejected
  // like the diagonal one.
  const CGPoint slanted[][2] = {{{0, 0}, {1, 1}}, {{5, 0}, {5.0002, 10}}};
  for (const auto& segment : slanted) {
    try {
      nearestPointToVHSegment({7, 4}, segment[0], segment[1]);
      ADD_FAILURE() << "expected std::invalid_argument for the segment " << describe(segment[0])
                    << " - " << describe(segment[1]);
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "unexpected input");
    }
  }
}

TEST(PFUtilsConvertPointFromDesktop, GivesThePointRelativeToTheWindowOrZeroWithoutOne) {
  const FixedFrameWindow window(CGRectMake(100, 200, 640, 480));
  // (150 - 100, 260 - 200) = (50, 60).
  EXPECT_EQ(convertPointFromDesktop(&window, {150, 260}), CGPointMake(50, 60))
      << "expected the desktop point minus the window's origin";
  EXPECT_EQ(convertPointFromDesktop(&window, {90, 100}), CGPointMake(-10, -100))
      << "points outside the window convert too, to negative coordinates";
  EXPECT_EQ(convertPointFromDesktop(nullptr, {150, 260}), CGPointMake(0, 0))
      << "expected (0, 0) when there is no window";
}

TEST(PFUtilsHelpers, ToleranceComparisonsAreStrict) {
  struct Case {
    const char* name;
    bool actual;
    bool expected;
  };
  const Case cases[] = {
      {"isEqual within 0.0001", isEqual(1.0, 1.00005), true},
      {"isEqual beyond 0.0001", isEqual(1.0, 1.0002), false},
      {"AreEqualWithTolerance just under 1", AreEqualWithTolerance(10.0, 10.99), true},
      {"AreEqualWithTolerance at exactly 1", AreEqualWithTolerance(10.0, 11.0), false},
      {"similar rects: every edge within a point",
       PFSimilarRects(CGRectMake(0, 0, 100, 50), CGRectMake(0.5, -0.5, 99.9, 50.8)), true},
      // Origins 0.5 apart and widths 0.6 apart, each under a point, put the right edges 1.1 apart.
      {"similar rects compare right edges, not widths",
       PFSimilarRects(CGRectMake(0, 0, 100, 50), CGRectMake(0.5, 0, 100.6, 50)), false},
      {"similar rects compare top edges, not heights",
       PFSimilarRects(CGRectMake(0, 0, 100, 50), CGRectMake(0, -0.5, 100, 49.4)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.name << ": expected " << (c.expected ? "equal" : "different");
  }
}

TEST(PFUtilsHelpers, PointArithmetic) {
  // A 3-4-5 triangle: squared distance 25, distance 5.
  EXPECT_DOUBLE_EQ(distanceSquared({1, 2}, {4, 6}), 25.0);
  EXPECT_DOUBLE_EQ(distance({1, 2}, {4, 6}), 5.0);
  EXPECT_EQ(middle({1, 2}, {4, 7}), CGPointMake(2.5, 4.5));
  // The mirror image is 2c - p = (8 - 1, 14 - 2) = (7, 12).
  EXPECT_EQ(reflectPointRelativelyTo({1, 2}, {4, 7}), CGPointMake(7, 12)) << "expected p mirrored through c";
  // The lower end (0, 0) gives x = 0, and y = 4 lies within 0 to 10, so it is kept.
  EXPECT_EQ(partialNearestPointToSegment({7, 4}, {0, 0}, {3, 10}), CGPointMake(0, 4))
      << "a slanted segment is not rejected: it is treated as vertical at the lower end's x";
}

TEST(PFUtilsHelpers, PackingKeepsArgumentOrder) {
  // Exact float equality holds here because these values are exactly representable.
  const PFRect rect = PFMakeRect(1.5f, 2.5f, 30.0f, 40.0f);
  EXPECT_EQ(rect.x, 1.5f);
  EXPECT_EQ(rect.y, 2.5f);
  EXPECT_EQ(rect.width, 30.0f);
  EXPECT_EQ(rect.height, 40.0f);
  const PFPoint point = PFMakePoint(3.0f, 4.0f);
  EXPECT_EQ(point.x, 3.0f);
  EXPECT_EQ(point.y, 4.0f);
}

}  // namespace
