#include "os/capture/XcbShmFetcher.h"

#include "os/x11/XcbReply.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <xcb/shm.h>

namespace kestrova {

// A rectangle of the target that the server wrote, either in place (whole rows) or into the scratch
// memory at `scratchOffset`, packed.
struct XcbShmFetcher::Piece {
    int x1;
    int y1;
    int x2;
    int y2;
    bool viaScratch;
    std::size_t scratchOffset;
};

namespace {

struct Rows {
    int y1;
    int y2;
};

// Rows per task of the finishing pass: large enough that handing out costs nothing next to the work,
// small enough that a task's rows stay in the cache between its steps.
constexpr int rowsPerTask = 32;

// A box at most this fraction of the width wide is fetched on its own; wider ones go with whole rows,
// fetched in place, where the extra columns cost less than copying the box out of the scratch memory.
bool isNarrow(const pixman_box32_t& box, int width) {
    return (box.x2 - box.x1) * 2 <= width;
}

// The rows holding the wide boxes, merged.
std::vector<Rows> rowsOfWideBoxes(std::span<const pixman_box32_t> boxes, int width) {
    std::vector<Rows> rows;
    for (const auto& box : boxes) {
        if (!isNarrow(box, width)) {
            rows.push_back({box.y1, box.y2});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Rows& a, const Rows& b) { return a.y1 < b.y1; });
    std::vector<Rows> merged;
    for (const Rows& r : rows) {
        if (!merged.empty() && r.y1 <= merged.back().y2) {
            merged.back().y2 = std::max(merged.back().y2, r.y2);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

// The parts of a narrow box's rows that no whole-row band brings already.
std::vector<Rows> rowsLeftOf(const pixman_box32_t& box, const std::vector<Rows>& bands) {
    std::vector<Rows> left;
    int y = box.y1;
    for (const Rows& band : bands) {
        if (band.y2 <= y || band.y1 >= box.y2) {
            continue;
        }
        if (band.y1 > y) {
            left.push_back({y, band.y1});
        }
        y = std::max(y, band.y2);
    }
    if (y < box.y2) {
        left.push_back({y, box.y2});
    }
    return left;
}

} // namespace

XcbShmFetcher::XcbShmFetcher(const XcbConnection& connection, ScreenArea monitor,
                             std::unique_ptr<ColourConverter> converter, std::shared_ptr<ParallelFor> loop)
    : connection_(connection), monitor_(monitor), converter_(std::move(converter)), loop_(std::move(loop)) {}

bool XcbShmFetcher::attach(const SharedMemory& memory, std::uint32_t& segment) {
    xcb_connection_t* c = connection_.get();
    const int fd = memory.duplicateDescriptor();
    if (fd < 0) {
        return false;
    }
    segment = xcb_generate_id(c);
    // The request takes the descriptor and closes it once sent.
    XcbReply<xcb_generic_error_t> failure(xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0)));
    return !failure;
}

bool XcbShmFetcher::ensureScratch(std::size_t size) {
    if (scratch_ && scratch_->size() >= size) {
        return true;
    }
    if (scratch_) {
        xcb_shm_detach(connection_.get(), scratchSegment_);
        scratch_.reset();
    }
    // Rounded up so that growing a little at a time does not attach anew each time.
    auto memory = SharedMemory::make(std::max<std::size_t>(size * 2, 1 << 20));
    if (!memory || !attach(*memory, scratchSegment_)) {
        return false;
    }
    scratch_ = std::move(memory);
    return true;
}

bool XcbShmFetcher::fetch(std::uint32_t segment, PixelBuffer& target, std::span<const pixman_box32_t> boxes) {
    xcb_connection_t* c = connection_.get();
    const std::vector<Rows> bands = rowsOfWideBoxes(boxes, monitor_.width);
    std::vector<Piece> pieces;
    for (const Rows& band : bands) {
        pieces.push_back({0, band.y1, monitor_.width, band.y2, false, 0});
    }
    std::size_t scratchSize = 0;
    for (const auto& box : boxes) {
        if (box.x1 >= box.x2 || !isNarrow(box, monitor_.width)) {
            continue;
        }
        for (const Rows& rows : rowsLeftOf(box, bands)) {
            pieces.push_back({box.x1, rows.y1, box.x2, rows.y2, true, scratchSize});
            scratchSize +=
                static_cast<std::size_t>(box.x2 - box.x1) * static_cast<std::size_t>(rows.y2 - rows.y1) * 4;
        }
    }
    if (scratchSize > 0 && !ensureScratch(scratchSize)) {
        return false;
    }
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    for (const Piece& piece : pieces) {
        const std::size_t offset =
            piece.viaScratch ? piece.scratchOffset : static_cast<std::size_t>(piece.y1) * target.bytesPerRow;
        cookies.push_back(xcb_shm_get_image(
            c, connection_.root(), static_cast<std::int16_t>(monitor_.x + piece.x1),
            static_cast<std::int16_t>(monitor_.y + piece.y1), static_cast<std::uint16_t>(piece.x2 - piece.x1),
            static_cast<std::uint16_t>(piece.y2 - piece.y1), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
            piece.viaScratch ? scratchSegment_ : segment, static_cast<std::uint32_t>(offset)));
    }
    bool ok = true;
    for (const auto& cookie : cookies) {
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &error));
        XcbReply<xcb_generic_error_t> owned(error);
        ok = ok && reply != nullptr;
    }
    if (!ok) {
        return false;
    }
    for (const Piece& piece : pieces) {
        fetchedBytes_ += static_cast<std::uint64_t>(piece.x2 - piece.x1) *
                         static_cast<std::uint64_t>(piece.y2 - piece.y1) * 4;
    }
    finish(target, pieces);
    return true;
}

// Copying out of the scratch memory, making opaque and converting colour in one pass over each few rows,
// on the loop: the rows are still in the cache from one step to the next.
void XcbShmFetcher::finish(PixelBuffer& target, std::span<const Piece> pieces) {
    struct Task {
        const Piece* piece;
        int y1;
        int y2;
    };
    std::vector<Task> tasks;
    for (const Piece& piece : pieces) {
        for (int y = piece.y1; y < piece.y2; y += rowsPerTask) {
            tasks.push_back({&piece, y, std::min(piece.y2, y + rowsPerTask)});
        }
    }
    const auto run = [&](std::size_t index) {
        const Task& task = tasks[index];
        const Piece& piece = *task.piece;
        const int width = piece.x2 - piece.x1;
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        for (int y = task.y1; y < task.y2; ++y) {
            std::uint8_t* row = target.row(y) + static_cast<std::size_t>(piece.x1) * 4;
            if (piece.viaScratch) {
                std::memcpy(row,
                            scratch_->data() + piece.scratchOffset +
                                static_cast<std::size_t>(y - piece.y1) * rowBytes,
                            rowBytes);
            }
            // The server leaves the fourth byte of a 24-bit pixel undefined; pictures are opaque.
            auto* pixels = reinterpret_cast<std::uint32_t*>(row);
            for (int x = 0; x < width; ++x) {
                pixels[x] |= 0xFF000000u;
            }
        }
        if (converter_) {
            converter_->convert(target.data, target.bytesPerRow, piece.x1, task.y1, width, task.y2 - task.y1);
        }
    };
    if (loop_ == nullptr || tasks.size() <= 1) {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            run(i);
        }
        return;
    }
    loop_->run(tasks.size(), run);
}

} // namespace kestrova
