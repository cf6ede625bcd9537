/*
 * Pins down when RefineScheduler hands tiles out, how many and in which order, with literal times
 * in place of a clock. A tile is due at its change time plus the settle time; a batch hands out
 * due tiles and marks them exact, and a later change, unmark or reset takes the mark away. The
 * first tests work single rules through with numbers. The last feeds the same random calls to the
 * scheduler and to a plain model and compares what they return, so a deliberate rule change has to
 * be made in the model too.
 */
#include "host/capture/RefineScheduler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Tiles = std::vector<std::uint32_t>;
using Position = RefineScheduler::TilePosition;

constexpr double infinity = std::numeric_limits<double>::infinity();

// Each case: a 4 × 3 grid, tiles changed at given times, then one batch.
struct BatchCase {
    const char* name;
    double settle;
    std::vector<std::pair<std::uint32_t, double>> changes;
    double now;
    // Matters only when the budget is smaller than the number of settled tiles; otherwise the
    // batch comes in index order whether or not it is set.
    std::optional<Position> near;
    int budget;
    std::optional<double> due; // nextDue() before the batch
    Tiles batch;
};

TEST(RefineScheduler, Batches) {
    // With settle 0.5 these fall due at 0.5 (tiles 9 and 0), 0.75 (tile 5) and 1.0 (tile 2), so at
    // 0.75 tile 2 is still waiting and at 10 all four can go.
    const std::vector<std::pair<std::uint32_t, double>> four = {{9, 0}, {0, 0}, {5, 0.25}, {2, 0.5}};
    // Tile t sits at column t % 4, row t / 4. From (3,2) the squared distances are 4 for tile 9, 5
    // for tiles 2 and 5, and 13 for tile 0, so budget 2 gives 9 and then 2, the lower index of the
    // tie. From (1,0) tiles 0, 2 and 5 are all at 1. The pointer far off the grid makes the
    // squared distances about 2^63, at the edge of the signed 64-bit range.
    const BatchCase cases[] = {
        {"nothing changed yet", 0.5, {}, 100, std::nullopt, 10, std::nullopt, {}},
        {"settled exactly at change + settle", 0.5, {{5, 1.25}}, 1.75, std::nullopt, 10, 1.75, {5}},
        {"not yet settled", 0.5, {{5, 1.25}}, 1.7499, std::nullopt, 10, 1.75, {}},
        {"a later change restarts the wait", 0.5, {{5, 1.25}, {5, 1.5}}, 1.75, std::nullopt, 10, 2.0, {}},
        {"budget covers all: index order", 0.5, four, 10, std::nullopt, 4, 0.5, {0, 2, 5, 9}},
        {"budget covers all, pointer present: still index order",
         0.5,
         four,
         10,
         Position{3, 2},
         10,
         0.5,
         {0, 2, 5, 9}},
        {"pointer at (1,0), budget 3: ties by index", 0.5, four, 10, Position{1, 0}, 3, 0.5, {0, 2, 5}},
        {"pointer at (3,2), budget 2: nearest first", 0.5, four, 10, Position{3, 2}, 2, 0.5, {9, 2}},
        {"pointer far off the grid", 0.5, four, 10, Position{-2147483647 - 1, 2147483647}, 1, 0.5, {9}},
        {"budget cut without pointer: lowest indices", 0.5, four, 10, std::nullopt, 2, 0.5, {0, 2}},
        {"only the settled ones", 0.5, four, 0.75, std::nullopt, 10, 0.5, {0, 5, 9}},
        {"budget 0", 0.5, four, 10, Position{1, 0}, 0, 0.5, {}},
        {"negative budget", 0.5, four, 10, std::nullopt, -3, 0.5, {}},
        {"settle 0: due at once", 0, {{7, 3}}, 3, std::nullopt, 1, 3.0, {7}},
        {"negative settle never wakes unchanged tiles", -5, {{7, 3}}, 3, std::nullopt, 12, -2.0, {7}},
        {"NaN settle: never due", std::nan(""), four, 1e9, std::nullopt, 10, std::nullopt, {}},
        {"infinite settle: never due", infinity, four, 1e9, std::nullopt, 10, std::nullopt, {}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        RefineScheduler scheduler(4, 3, c.settle);
        for (const auto& [tile, time] : c.changes) {
            const Tiles changed = {tile};
            scheduler.noteEncoded(changed, {}, time);
        }
        // Read before the batch, which marks tiles exact and so takes them out of the due time.
        // The expected times are sums of binary fractions, such as 1.25 + 0.5 = 1.75, so they can
        // be compared exactly.
        EXPECT_EQ(scheduler.nextDue(), c.due);
        EXPECT_EQ(scheduler.nextBatch(c.now, c.near, c.budget), c.batch);
        EXPECT_EQ(scheduler.exactCount(), static_cast<int>(c.batch.size()));
    }
}

TEST(RefineScheduler, HandedOutTilesAreExactUntilTheyChange) {
    RefineScheduler scheduler(4, 3, 0.5);
    scheduler.noteEncoded(Tiles{1, 2, 3}, {}, 0);
    scheduler.noteEncoded(Tiles{4}, {}, 1);
    // All three tiles are due at 0 + 0.5, but budget 2 leaves tile 3 behind, which keeps the next
    // due time at 0.5.
    EXPECT_EQ(scheduler.nextBatch(0.5, std::nullopt, 2), (Tiles{1, 2}));
    // The exact ones no longer count for the next wake-up or batch.
    EXPECT_EQ(scheduler.nextDue(), 0.5);
    EXPECT_EQ(scheduler.nextBatch(0.5, std::nullopt, 5), (Tiles{3}));
    EXPECT_EQ(scheduler.nextDue(), 1.5);
    EXPECT_EQ(scheduler.exactCount(), 3);
    EXPECT_EQ(scheduler.nextBatch(0.6, std::nullopt, 5), Tiles{});

    // A BC7 change drops the mark silently; the tile settles again from the new time.
    EXPECT_EQ(scheduler.noteEncoded(Tiles{2}, {}, 2), Tiles{});
    EXPECT_EQ(scheduler.exactCount(), 2);
    EXPECT_EQ(scheduler.nextBatch(2.5, std::nullopt, 5), (Tiles{2, 4}));
}

TEST(RefineScheduler, StaleExactCopiesAreReportedOnlyForPixelChangesAlone) {
    RefineScheduler scheduler(4, 3, 0);
    scheduler.noteEncoded(Tiles{0, 1, 2, 3}, {}, 0);
    ASSERT_EQ(scheduler.nextBatch(0, std::nullopt, 10), (Tiles{0, 1, 2, 3}));

    // 1: pixels only, exact → stale. 2: in both lists → the frame carries it anyway. 5: not exact.
    // 12 and 4000000000: outside the grid, ignored.
    const Tiles stale = scheduler.noteEncoded(Tiles{2, 12}, Tiles{5, 2, 1, 4000000000U, 3}, 7);
    EXPECT_EQ(stale, (Tiles{1, 3}));
    // Tile 0 is the one left, as neither list named it. Tile 5 was never exact but still took the
    // time 7, so it joins the next batch.
    EXPECT_EQ(scheduler.exactCount(), 1);
    EXPECT_EQ(scheduler.nextDue(), 7.0);
    EXPECT_EQ(scheduler.nextBatch(7, std::nullopt, 10), (Tiles{1, 2, 3, 5}));
}

TEST(RefineScheduler, ResetForgetsEverything) {
    RefineScheduler scheduler(4, 3, 0.5);
    scheduler.noteEncoded(Tiles{0, 1, 2}, Tiles{3}, 0);
    scheduler.nextBatch(1, std::nullopt, 2);
    scheduler.reset();
    EXPECT_EQ(scheduler.exactCount(), 0);
    EXPECT_EQ(scheduler.nextDue(), std::nullopt);
    EXPECT_EQ(scheduler.nextBatch(1000, Position{0, 0}, 10), Tiles{});
    // A stale report needs an exact mark, and reset removed them all.
    EXPECT_EQ(scheduler.noteEncoded({}, Tiles{0}, 1001), Tiles{});
    EXPECT_EQ(scheduler.nextDue(), 1001.5);
}

TEST(RefineScheduler, UnmarkedTilesAreSentAgainAfterSettlingAnew) {
    RefineScheduler scheduler(4, 3, 0.5);
    scheduler.noteEncoded(Tiles{0, 1, 2}, {}, 0);
    const Tiles sent = scheduler.nextBatch(1, std::nullopt, 10);
    ASSERT_EQ(sent, (Tiles{0, 1, 2}));
    // Tile 1 changed after it was handed out: its own time stands.
    scheduler.noteEncoded(Tiles{1}, {}, 2);
    // The refine was dropped unacknowledged at 3.
    scheduler.unmark(Tiles{0, 1, 2, 99}, 3);
    EXPECT_EQ(scheduler.exactCount(), 0);
    EXPECT_EQ(scheduler.nextDue(), 2.5);
    EXPECT_EQ(scheduler.nextBatch(2.5, std::nullopt, 10), (Tiles{1}));
    EXPECT_EQ(scheduler.nextBatch(3.25, std::nullopt, 10), Tiles{});
    EXPECT_EQ(scheduler.nextDue(), 3.5);
    EXPECT_EQ(scheduler.nextBatch(3.5, std::nullopt, 10), (Tiles{0, 2}));
}

TEST(RefineScheduler, WakingAtTheDueTimeFindsTheTileSettled) {
    // Decimal times whose difference does not round back to the settle time.
    for (const double changedAt : {0.1, 0.7, 1e9 + 0.3, 12345.678}) {
        for (const double settle : {0.4, 0.3, 0.1}) {
            RefineScheduler scheduler(2, 1, settle);
            scheduler.noteEncoded(Tiles{1}, {}, changedAt);
            const std::optional<double> due = scheduler.nextDue();
            ASSERT_TRUE(due.has_value());
            // The settled check has to use the same sum as nextDue(). For 0.7 and 0.1 the sum
            // rounds to slightly under 0.8, and taking 0.7 away again leaves slightly less than
            // 0.1, so a check of now - changedAt >= settle would find nothing at the due time.
            EXPECT_EQ(scheduler.nextBatch(*due, std::nullopt, 1), Tiles{1}) << changedAt << " + " << settle;
        }
    }
}

TEST(RefineScheduler, EmptyGrid) {
    RefineScheduler scheduler(0, 0, 0.4);
    EXPECT_EQ(scheduler.noteEncoded(Tiles{0}, Tiles{0}, 1), Tiles{});
    EXPECT_EQ(scheduler.nextBatch(5, Position{0, 0}, 3), Tiles{});
    EXPECT_EQ(scheduler.nextDue(), std::nullopt);
}

// The scheduler written as plainly as possible: sets and maps, a full sort.
class NaiveScheduler {
public:
    NaiveScheduler(int tilesX, int tilesY, double settle)
        : tilesX_(tilesX), count_(static_cast<std::uint32_t>(tilesX * tilesY)), settle_(settle) {}

    // The order of the loops decides about tiles in both lists: the first loop has already erased
    // the mark, so the second finds none and does not report them. A tile repeated in
    // pixelsChanged is reported once for the same reason.
    Tiles noteEncoded(const Tiles& changed, const Tiles& pixelsChanged, double now) {
        for (const std::uint32_t t : changed) {
            if (t < count_) {
                changedAt_[t] = now;
                exact_.erase(t);
            }
        }
        Tiles stale;
        for (const std::uint32_t t : pixelsChanged) {
            if (t < count_) {
                changedAt_[t] = now;
                if (exact_.erase(t) > 0) {
                    stale.push_back(t);
                }
            }
        }
        return stale;
    }

    void reset() {
        changedAt_.clear();
        exact_.clear();
    }

    Tiles nextBatch(double now, std::optional<Position> near, int budget) {
        if (budget <= 0) {
            return {};
        }
        Tiles candidates;
        for (const auto& [t, at] : changedAt_) {
            // Adds as nextDue() does, so a tile counts as settled at precisely the time reported
            // there.
            if (exact_.count(t) == 0 && now >= at + settle_) {
                candidates.push_back(t);
            }
        }
        // Only a budget that cuts the list calls for sorting; otherwise the map's rising index
        // order stands.
        if (near && static_cast<std::size_t>(budget) < candidates.size()) {
            const auto key = [&](std::uint32_t t) {
                const long dx = static_cast<long>(t) % tilesX_ - near->column;
                const long dy = static_cast<long>(t) / tilesX_ - near->row;
                // The index as second part breaks ties, so distinct tiles never compare equal and
                // the outcome does not depend on how the sort treats equals.
                return std::pair(dx * dx + dy * dy, t);
            };
            std::sort(candidates.begin(), candidates.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        }
        if (candidates.size() > static_cast<std::size_t>(budget)) {
            candidates.resize(static_cast<std::size_t>(budget));
        }
        exact_.insert(candidates.begin(), candidates.end());
        return candidates;
    }

    void unmark(const Tiles& tiles, double now) {
        for (const std::uint32_t t : tiles) {
            if (t < count_ && exact_.erase(t) > 0) {
                changedAt_[t] = now;
            }
        }
    }

    std::optional<double> nextDue() const {
        std::optional<double> due;
        for (const auto& [t, at] : changedAt_) {
            if (exact_.count(t) == 0 && (!due || at + settle_ < *due)) {
                due = at + settle_;
            }
        }
        return due;
    }

    int exactCount() const { return static_cast<int>(exact_.size()); }

private:
    int tilesX_;
    std::uint32_t count_;
    double settle_;
    std::map<std::uint32_t, double> changedAt_; // absent: unchanged since made or reset
    // Tiles handed out and neither changed nor unmarked since. Each also has an entry in
    // changedAt_, because batches pick their tiles from there.
    std::set<std::uint32_t> exact_;
};

TEST(RefineScheduler, AgreesWithANaiveModel) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // A fixed seed repeats the run with the same standard library; the distribution may give
        // other numbers with another one.
        std::mt19937 random(seed);
        const auto pick = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        const int tilesX = pick(1, 9);
        const int tilesY = pick(1, 6);
        const double settle = std::array{0.0, 0.25, 0.4, 1.0}[static_cast<std::size_t>(pick(0, 3))];
        RefineScheduler scheduler(tilesX, tilesY, settle);
        NaiveScheduler model(tilesX, tilesY, settle);
        const auto someTiles = [&] {
            Tiles tiles(static_cast<std::size_t>(pick(0, 6)));
            for (std::uint32_t& t : tiles) {
                // Some past the grid, some repeated.
                t = static_cast<std::uint32_t>(pick(0, tilesX * tilesY + 3));
            }
            return tiles;
        };
        double now = 0;
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", step " << step);
            // Steps of 0 to 0.3, so several calls can share one time. The rounded sums also show
            // whether both sides add up due times alike.
            now += 0.05 * pick(0, 6);
            // Of ten equally likely draws three note changes, four ask for a batch and two unmark.
            // The tenth resets one time in five, which leaves long stretches for state to build
            // up.
            switch (pick(0, 9)) {
            case 0:
            case 1:
            case 2: {
                const Tiles changed = someTiles();
                const Tiles pixels = someTiles();
                ASSERT_EQ(scheduler.noteEncoded(changed, pixels, now),
                          model.noteEncoded(changed, pixels, now));
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6: {
                std::optional<Position> near;
                if (pick(0, 3) > 0) {
                    // Reaches two tiles past the grid on each side.
                    near = Position{pick(-2, tilesX + 1), pick(-2, tilesY + 1)};
                }
                const int budget = pick(-1, 8);
                ASSERT_EQ(scheduler.nextBatch(now, near, budget), model.nextBatch(now, near, budget));
                break;
            }
            case 7:
            case 8: {
                const Tiles tiles = someTiles();
                scheduler.unmark(tiles, now);
                model.unmark(tiles, now);
                break;
            }
            default:
                if (pick(0, 4) == 0) {
                    scheduler.reset();
                    model.reset();
                }
            }
            // Checked after each step, so a difference in inner state shows close to the call that
            // caused it, not at some later batch.
            ASSERT_EQ(scheduler.nextDue(), model.nextDue());
            ASSERT_EQ(scheduler.exactCount(), model.exactCount());
        }
    }
}

} // namespace
} // namespace kestrova
