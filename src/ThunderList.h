#ifndef FULMENO_THUNDERLIST_H
#define FULMENO_THUNDERLIST_H

#include <list>

struct BITMAP;

// One lightning bolt: a random walk from the top row to the bottom, computed
// once, then replayed one row per draw call.
class Thunder {
public:
    struct Point {
        int x;
        int y;
        int color;
    };

    Thunder();
    Thunder(const Thunder&) = delete;
    Thunder& operator=(const Thunder&) = delete;

    void reset();
    void generate();
    void draw(BITMAP* bitmap, bool redrawAll);
    bool isFinished() const { return finished; }

    const std::list<Point>& getPoints() const { return points; }
    // How many points draw calls have stepped over so far.
    std::size_t stepsTaken() const;
    // The point the last draw call stepped over (and plotted, unless it was a
    // replay); null before the first call.
    const Point* lastPassedPoint() const;

    static int width;
    static int height;
    static int thickness;

private:
    static void plot(BITMAP* bitmap, const Point& point);

    std::list<Point> points;
    std::list<Point>::iterator current;
    bool finished = false;
};

// The bolts on the screen, oldest first; owns them.
class ThunderList {
public:
    ThunderList(int maxThunders, int width, int height);
    ThunderList(const ThunderList&) = delete;
    ThunderList& operator=(const ThunderList&) = delete;
    ~ThunderList();

    // Draws every bolt once and replaces the finished ones; true when one finished.
    bool update(BITMAP* bitmap);
    void add();
    void removeOldest();

    void setRedraw() { redraw = true; }
    bool getRedraw() const { return redraw; }
    int getMaxThunders() const { return maxThunders; }
    const std::list<Thunder*>& getThunders() const { return thunders; }

private:
    // Puts a new bolt at the end in place of a finished one; false when the
    // screen gives a bolt no points, and then none is added.
    bool addReplacement();
    // Bolts take their screen's size from the class-wide values, which hold
    // the size of the list built or used last. With a list per monitor each
    // puts its own size back before it makes a bolt.
    void useOwnSize() const;

    // The list whose size the class-wide values hold.
    static const ThunderList* sizedFor;

    const int maxThunders;
    const int width;
    const int height;
    bool redraw = true;
    std::list<Thunder*> thunders;
};

#endif
