#include "ThunderList.h"

#include <allegro.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <iterator>
#include <memory>

int Thunder::width = 1;
int Thunder::height = 1;
int Thunder::thickness = 3;

const ThunderList* ThunderList::sizedFor = nullptr;

Thunder::Thunder() {
    reset();
}

void Thunder::reset() {
    generate();
    current = points.begin();
    finished = false;
}

void Thunder::generate() {
    points.clear();
    // No column to start in: rand() % 0 would be undefined.
    if (width < 1)
        return;
    int level = 255;
    int x = std::rand() % width;
    for (int y = 0; y < height; ++y) {
        points.push_back(Point{x, y, makecol(level, level, 255)});
        switch (std::rand() % 3) {
        case 0:
            ++x;
            break;
        case 2:
            --x;
            break;
        default:
            break;
        }
        level = std::max(level - 1, 0);
    }
}

// The centre pixel and thickness - 1 pixels either side. One clipped run
// instead of a plot per pixel: a replay after a clear plots every point drawn
// so far, and per-pixel plots made that cost several times more.
void Thunder::plot(BITMAP* bitmap, const Point& point) {
    const int reach = std::max(thickness - 1, 0);
    hline(bitmap, point.x - reach, point.y, point.x + reach, point.color);
}

void Thunder::draw(BITMAP* bitmap, bool redrawAll) {
    if (redrawAll) {
        for (auto it = points.begin(); it != current; ++it)
            plot(bitmap, *it);
    } else if (current != points.end()) {
        plot(bitmap, *current);
    }
    if (current == points.end())
        finished = true;
    else
        ++current;
}

std::size_t Thunder::stepsTaken() const {
    return static_cast<std::size_t>(std::distance(points.begin(), std::list<Point>::const_iterator(current)));
}

const Thunder::Point* Thunder::lastPassedPoint() const {
    if (current == points.begin())
        return nullptr;
    return &*std::prev(std::list<Point>::const_iterator(current));
}

ThunderList::ThunderList(int maxThunders, int width, int height)
    // A negative maximum would let the pool grow without bound.
    : maxThunders(std::max(maxThunders, 0)), width(width), height(height) {
    Thunder::width = width;
    Thunder::height = height;
    sizedFor = this;
}

ThunderList::~ThunderList() {
    if (sizedFor == this)
        sizedFor = nullptr;
    for (Thunder* thunder : thunders)
        delete thunder;
}

bool ThunderList::update(BITMAP* bitmap) {
    acquire_bitmap(bitmap);
    bool anyFinished = false;
    for (auto it = thunders.begin(); it != thunders.end();) {
        (*it)->draw(bitmap, redraw);
        if (!(*it)->isFinished()) {
            ++it;
            continue;
        }
        delete *it;
        assert(!thunders.empty());
        it = thunders.erase(it);
        const bool wasLast = it == thunders.end();
        // The walk must still reach the replacement, which now stands last.
        if (addReplacement() && wasLast)
            it = std::prev(thunders.end());
        anyFinished = true;
    }
    release_bitmap(bitmap);
    redraw = false;
    return anyFinished;
}

// A bolt without points (a screen without rows or columns) finishes at its
// first draw; replacing it again and again would never let update() end.
// The finished bolt made room, so no bolt has to be dropped.
bool ThunderList::addReplacement() {
    useOwnSize();
    auto replacement = std::make_unique<Thunder>();
    if (replacement->getPoints().empty())
        return false;
    thunders.push_back(replacement.release());
    return true;
}

void ThunderList::useOwnSize() const {
    if (sizedFor == this)
        return;
    Thunder::width = width;
    Thunder::height = height;
    sizedFor = this;
}

void ThunderList::add() {
    useOwnSize();
    thunders.push_back(new Thunder());
    if (thunders.size() > static_cast<std::size_t>(maxThunders))
        removeOldest();
}

void ThunderList::removeOldest() {
    if (thunders.empty())
        return;
    delete thunders.front();
    thunders.pop_front();
}
