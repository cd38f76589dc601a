/*
 * Turns two blocks of text pairs into positioned texts, with the text measuring passed in as a
 * function. Each block walks down its rows with a running y, and a shared helper works out x from
 * the column and the text's first colon.
 */
#include "ui/controls/status_overlay_layout.h"

std::vector<SOverlayText> LayOutStatusOverlay(const OverlayLines& left, const OverlayLines& right, int clientWidth,
                                              int h, const std::function<int(const std::string&)>& textWidth)
{
    std::vector<SOverlayText> texts;
    const int x1 = textWidth("Pending:") + 16;
    const int quarter = clientWidth / 4;
    const auto put = [&](int column, int y, const std::string& text) {
        if (text.empty())
            return;
        const size_t colon = text.find(':');
        // The measured part includes the colon, so the colon's right edge meets the column. At 5
        // pixels a character "oF: 1" shifts by 15.
        const int shift = colon == std::string::npos ? 0 : textWidth(text.substr(0, colon + 1));
        texts.push_back({x1 + column * quarter - shift, y, text});
    };
    // Steps before each line of the left block: bytes, peaks, overlapped records, the clock.
    const int steps[] = {0, 14, 4 + h, 4 + h, h, h, h, h, h, 4 + h};
    // The first step is 0, so the first row stands at 30 - h; with h = 12 the rows go 18, 32, 48,
    // 64, 76. Rows past the table advance by h.
    int y = 30 - h;
    for (size_t i = 0; i < left.size(); ++i)
    {
        y += i < std::size(steps) ? steps[i] : h;
        put(0, y, left[i].first);
        put(1, y, left[i].second);
    }
    y = 16;
    for (size_t i = 0; i < right.size(); ++i)
    {
        // y moves on even when both texts of a row are empty, so a blank row keeps its space.
        if (i > 0)
            y += h + (i == 6 ? 4 : 0);
        put(2, y, right[i].first);
        put(3, y, right[i].second);
    }
    return texts;
}
