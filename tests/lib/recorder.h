// The moves of the control model written short, for tests that hold blocks to the moves they make.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "block.h"
#include "control.h"

// Every move, written short: "L14 1,2,3" a line of colour 14 to (1, 2, 3), "A c0,0 r10 s1.571 0,10,0"
// an arc about (0, 0) of radius 10 and sweep 1.571 rad to (0, 10, 0), "J 1,2,3" a move not drawn.
struct Recorder : PathSink {
    std::vector<std::string> moves;
    static std::string pt(const float *p) {
        char s[96];
        std::snprintf(s, sizeof s, "%g,%g,%g", p[0], p[1], p[2]);
        return s;
    }
    void line(Move kind, const float *, const float *to) override {
        std::string m = "L";  // built in steps: g++ 12 warns falsely on "L" + std::string in some inlinings
        m += std::to_string(colourof(kind));
        m += ' ';
        m += pt(to);
        moves.push_back(m);
    }
    void arc(const Arc &a) override {
        char s[128];
        auto tidy = [](double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; };  // rounding dust of the centre
        std::snprintf(s, sizeof s, "A c%.4g,%.4g r%.4g s%.4g ", tidy(a.ca), tidy(a.cb), a.r0, a.sweep);
        moves.push_back(s + pt(a.to));
    }
    void jump(const float *to) override { moves.push_back("J " + pt(to)); }
    // The programmed contour beside a compensated path: "C 1,2,3" a line, "CA" and the arc's end an arc.
    void contourline(const float *, const float *to) override { moves.push_back("C " + pt(to)); }
    void contourarc(const Arc &a) override { moves.push_back("CA " + pt(a.to)); }
};

inline Machine runblocks(const std::vector<std::string> &lines, Recorder &r, const ControlSetup &setup = {}) {
    Machine m(setup);
    Block b;
    for (const auto &l : lines) {
        m.lineno++;
        readblock(l, b);
        if (!b.empty) m.run(b, r);
    }
    return m;
}

