/*
 * Wraps pixman's C region so that its storage follows normal C++ lifetime and copying. Areas are
 * built up by union, then moved, cut or read back as boxes. The const_casts are there because
 * pixman functions may take plain pointers even for regions they only read.
 */
#pragma once

#include <pixman.h>
#include <span>

namespace kestrova {

// An area of pixels made of boxes, kept merged by pixman.
class PixmanRegion {
public:
    PixmanRegion() { pixman_region32_init(&region_); }
    PixmanRegion(int x, int y, int width, int height) {
        pixman_region32_init_rect(&region_, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height));
    }
    PixmanRegion(const PixmanRegion& other) {
        // Copying writes into an existing region, so this one must be initialised first.
        pixman_region32_init(&region_);
        pixman_region32_copy(&region_, const_cast<pixman_region32_t*>(&other.region_));
    }
    PixmanRegion& operator=(const PixmanRegion& other) {
        if (this != &other) {
            pixman_region32_copy(&region_, const_cast<pixman_region32_t*>(&other.region_));
        }
        return *this;
    }
    // No move operations are declared, so moving a region makes a full copy and each object frees
    // only its own storage.
    ~PixmanRegion() { pixman_region32_fini(&region_); }

    void add(int x, int y, int width, int height) {
        // Empty sizes add nothing. The check also keeps a negative size from turning into a huge
        // unsigned one: -1 would become 4294967295.
        if (width > 0 && height > 0) {
            pixman_region32_union_rect(&region_, &region_, x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height));
        }
    }
    void add(const PixmanRegion& other) {
        // The region is both input and result, which pixman allows. Overlaps merge: 10 by 10 boxes
        // at x 0 and x 5 in the same rows become one box 15 wide.
        pixman_region32_union(&region_, &region_, const_cast<pixman_region32_t*>(&other.region_));
    }
    void clipTo(int x, int y, int width, int height) {
        pixman_region32_intersect_rect(&region_, &region_, x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height));
    }
    void translate(int dx, int dy) { pixman_region32_translate(&region_, dx, dy); }
    // Leaves an empty region that is still initialised and can be added to again.
    void clear() { pixman_region32_clear(&region_); }
    bool empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&region_)); }

    // Non-overlapping boxes in rows from the top; valid until the region changes.
    std::span<const pixman_box32_t> boxes() const {
        int count = 0;
        const pixman_box32_t* first =
            pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region_), &count);
        // The boxes are not copied. A single box may lie inside this object itself, so the span
        // must not outlive it.
        return {first, static_cast<std::size_t>(count)};
    }

private:
    pixman_region32_t region_;
};

} // namespace kestrova
