// The run of programs: the index of where programs and sequence numbers start, the look-up of a
// called program in the part program's file and beside it, and the calls, returns and jumps.
#include "programs.h"

#include <cstdio>

#include "platform/platform.h"

LeadWord leadword(std::string_view line) {
    LeadWord w;
    for (const char c : line) {
        w.step(c);
        if (w.state == 3) break;
    }
    w.done();
    return w;
}

namespace {

// found(kind, ordinal, number, at, line) for the leading O or N word of each line of the text of
// `file`, as the line reader hands its lines out (the text ends at a Ctrl-Z, an unfinished last line
// is none); false from found stops the walk. False when the file can't be read.
template <class Found>
bool walkleads(const std::string &file, Found &&found) {
    TextFile raw;
    if (!raw.open(file)) return false;
    std::vector<char> buf(64 * 1024);
    std::uint64_t off = 0, start = 0, line = 1;
    std::uint32_t ordinal = 0;
    LeadWord w;
    for (;;) {
        const std::size_t got = raw.readat(off, buf.data(), buf.size());
        if (got == 0) return !raw.error();
        for (std::size_t k = 0; k < got; k++) {
            const char c = buf[k];
            if (c == 26) return true;
            if (c != '\n') {
                w.step(c);
                continue;
            }
            w.done();
            if (w.kind == 'O') ordinal++;
            if ((w.kind == 'O' || w.kind == 'N') && !found(w.kind, ordinal, w.number, start, line)) return true;
            w.reset();
            line++;
            start = off + k + 1;
        }
        off += got;
    }
}

std::uint64_t seqkey(std::uint32_t ordinal, long number) {
    return static_cast<std::uint64_t>(ordinal) << 32 | static_cast<std::uint32_t>(number);
}

}  // namespace

void ProgramIndex::build() {
    built = true;
    walkleads(file, [&](char kind, std::uint32_t ordinal, long number, std::uint64_t at, std::uint64_t line) {
        if (programs.size() + sequences.size() >= bound) {
            full = true;
            return false;
        }
        const Place p{at, line, ordinal};
        if (kind == 'O') programs.emplace(number, p);
        else sequences.emplace(seqkey(ordinal, number), p);
        return true;
    });
}

bool ProgramIndex::findprogram(long number, Place &p) {
    if (!built) build();
    if (const auto it = programs.find(number); it != programs.end()) return p = it->second, true;
    if (!full) return false;
    bool hit = false;
    walkleads(file, [&](char kind, std::uint32_t ordinal, long n, std::uint64_t at, std::uint64_t line) {
        if (kind == 'O' && n == number) p = Place{at, line, ordinal}, hit = true;
        return !hit;
    });
    return hit;
}

bool ProgramIndex::findsequence(std::uint32_t ordinal, long number, Place &p) {
    if (!built) build();
    if (const auto it = sequences.find(seqkey(ordinal, number)); it != sequences.end()) return p = it->second, true;
    if (!full) return false;
    bool hit = false;
    walkleads(file, [&](char kind, std::uint32_t o, long n, std::uint64_t at, std::uint64_t line) {
        if (kind == 'N' && o == ordinal && n == number) p = Place{at, line, o}, hit = true;
        // Past the program: it has no such number.
        return !hit && o <= ordinal;
    });
    return hit;
}

Programs::Programs(std::string file) : main(std::move(file)) {
    const std::size_t slash = main.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : main.substr(0, slash + 1);
    mainindex.file = main;
    mainindex.bound = mainbound;
}

ProgramIndex *Programs::indexof(const std::string &file) {
    if (file == main) return &mainindex;
    for (auto &x : others)
        if (x->file == file) return x.get();
    if (others.size() >= otherfiles) others.erase(others.begin());
    others.push_back(std::make_unique<ProgramIndex>());
    others.back()->file = file;
    others.back()->bound = otherbound;
    return others.back().get();
}

bool Programs::findcall(long number, std::string &file, Place &p) {
    // A program number is digits: a sign names none, and no character but a digit reaches a file name.
    if (main.empty() || number < 0) return false;
    if (mainindex.findprogram(number, p)) return file = main, true;
    auto it = beside.find(number);
    if (it == beside.end()) {
        // A file beside the part program named by the number alone: O1000, O1000.nc, 1000.nc, in
        // upper or lower case, the number as written and with four digits at least.
        std::string found;
        char plain[24], four[24];
        std::snprintf(plain, sizeof plain, "%ld", number);
        std::snprintf(four, sizeof four, "%04ld", number);
        for (const char *digits : {four, plain}) {
            for (const char *form : {"O%s", "o%s", "O%s.nc", "O%s.NC", "o%s.nc", "o%s.NC", "%s.nc", "%s.NC"}) {
                char name[48];
                std::snprintf(name, sizeof name, form, digits);
                TextFile t;
                if (t.open(folder + name)) {
                    found = folder + name;
                    break;
                }
            }
            if (!found.empty()) break;
        }
        if (beside.size() >= 4096) beside.clear();
        it = beside.emplace(number, found).first;
    }
    if (it->second.empty()) return false;
    file = it->second;
    p = Place{0, 1, 0};
    return true;
}

bool Programs::count(std::uint64_t line) {
    if (++jumps <= jumpbound) return true;
    runaway.add(line);
    return false;
}

Programs::Step Programs::ret(std::uint64_t line, bool jump, long to) {
    Step s;
    Frame &f = stack.back();
    if (stack.size() == 1) {
        // The main program: M99 P jumps within it; a plain M99 would run it again from the start.
        if (!jump) {
            mainreturn.add(line);
            s.act = Act::end;
            return s;
        }
        ProgramIndex *ix = main.empty() ? nullptr : indexof(f.file);
        if (!ix || !ix->findsequence(f.ordinal, to, s.to)) {
            noseq.add(line);
            s.act = Act::end;
            return s;
        }
        s.act = Act::jump, s.file = f.file, s.as = f.as;
        return s;
    }
    if (!jump && f.left > 0) {
        s.act = Act::repeat, s.to = f.start, s.as = f.as, s.file = f.file;
        return s;
    }
    s.act = Act::back;
    if (jump) {
        const Frame &caller = stack[stack.size() - 2];
        ProgramIndex *ix = indexof(caller.file);
        if (ix->findsequence(caller.ordinal, to, s.to)) s.file = caller.file, s.as = caller.as;
        else noseq.add(line), s.to = Place{};
    }
    return s;
}

Programs::Step Programs::decide(const Block &b, std::uint64_t line, Machine &m) {
    Step s;
    const bool p = b.given('P');
    const long pv = b.count['P' - 'A'];
    if (b.hasm(98) || b.hasm(97)) {
        const bool local = !b.hasm(98);
        if (!p) {
            (local ? noseq : unfound).add(line);
            return s;
        }
        long number = pv, times = 1;
        if (b.given('L')) times = b.count['L' - 'A'];
        else if (!local && pv > 9999) times = pv / 10000, number = pv % 10000;  // P30010: O10 three times
        if (times > 9999) m.notes.bigrepeats.add(line), times = 9999;
        if (times <= 0) return s;
        if (static_cast<int>(stack.size()) > maxnest) {
            // The control stops with an alarm: the drawing stops there.
            deep.add(line);
            s.act = Act::end;
            return s;
        }
        const Frame &f = stack.back();
        if (local) {
            ProgramIndex *ix = main.empty() ? nullptr : indexof(f.file);
            if (!ix || !ix->findsequence(f.ordinal, number, s.to)) {
                noseq.add(line);
                return s;
            }
            s.file = f.file, s.as = f.as, s.local = true;
        } else {
            if (!findcall(number, s.file, s.to)) {
                unfound.add(line);
                return s;
            }
            // A program in a file of its own has no lines of the part program: its blocks count as the call's.
            s.as = s.file == main ? 0 : (f.as ? f.as : line);
        }
        s.act = Act::call, s.times = times;
        return s;
    }
    if (b.hasm(99)) return ret(line, p, pv);
    if (b.hasm(30) || b.hasm(2)) s.act = Act::end;
    return s;
}

void Programs::startrun(Frame &f) {
    // A program's run starts at its O line, which counts as read once it is; a local call runs within
    // its program from the sequence number, and the next O line ends it.
    f.ordinal = f.local ? f.start.ordinal : f.start.ordinal ? f.start.ordinal - 1 : 0;
    f.body = f.local;
}

bool Programs::seek(Frame &f, const Place &p) {
    // The main program reads on in its own reader, opened again there; a called one has a reader of its own.
    if (&f != &stack.front() && !f.own) f.own = std::make_unique<LineReader>();
    if (f.own) f.in = f.own.get();
    f.in->line = f.in->rest = {};
    return f.in->ff.openrange(f.file, p.at, UINT64_MAX - 1);
}

bool Programs::act(const Step &s, Machine &m) {
    switch (s.act) {
    case Act::none: return true;
    case Act::end: return false;
    case Act::call: {
        if (!count(m.lineno)) return false;
        flowed = true;
        Frame f;
        f.file = s.file, f.start = s.to, f.left = s.times - 1, f.back = m.lineno, f.as = s.as, f.local = s.local;
        stack.push_back(std::move(f));
        Frame &top = stack.back();
        startrun(top);
        if (!seek(top, s.to)) {
            // Found in the index, gone since: as a call to a program that is nowhere.
            stack.pop_back();
            unfound.add(m.lineno);
            return true;
        }
        m.lineno = s.as ? s.as - 1 : s.to.line - 1;
        return true;
    }
    case Act::repeat: {
        if (!count(m.lineno)) return false;
        Frame &f = stack.back();
        f.left--;
        if (!seek(f, f.start)) return false;
        startrun(f);
        m.lineno = f.as ? f.as - 1 : f.start.line - 1;
        return true;
    }
    case Act::back: {
        const std::uint64_t line = m.lineno;
        m.lineno = stack.back().back;
        stack.pop_back();
        if (!s.to.line) return true;
        if (!count(line)) return false;
        Frame &f = stack.back();
        if (!seek(f, s.to)) return false;
        f.ordinal = s.to.ordinal;
        m.lineno = s.as ? s.as - 1 : s.to.line - 1;
        return true;
    }
    case Act::jump: {
        if (!count(m.lineno)) return false;
        flowed = true;
        Frame &f = stack.back();
        if (!seek(f, s.to)) return false;
        f.ordinal = s.to.ordinal;
        m.lineno = s.as ? s.as - 1 : s.to.line - 1;
        return true;
    }
    }
    return true;
}

std::uint32_t ProgramIndex::ordinalat(std::uint64_t line) {
    if (!built) build();
    std::uint32_t o = 0;
    for (const auto &[number, p] : programs)
        if (p.line <= line && p.ordinal > o) o = p.ordinal;
    return o;
}

ContourLend::ContourLend(Programs &p) : was(contoursource()) {
    if (p.main.empty()) return;
    p.contours.of = &p;
    contoursource() = &p.contours;
}

bool Programs::Contours::open(long p, std::uint64_t &line) {
    // Outside a drawing the blocks are the part program's, in file order.
    const bool drawing = of->drawing && !of->stack.empty();
    const std::string &file = drawing ? of->stack.back().file : of->main;
    ProgramIndex *ix = of->indexof(file);
    const std::uint32_t ordinal = drawing ? of->stack.back().ordinal : ix->ordinalat(line);
    Place place;
    if (!ix->findsequence(ordinal, p, place)) return false;
    if (!in) in = std::make_unique<LineReader>();
    in->line = in->rest = {};
    if (!in->ff.openrange(file, place.at, UINT64_MAX - 1)) return false;
    as = drawing ? of->stack.back().as : 0;
    at = place.line - 1;
    line = as ? as : place.line;
    started = false;
    return true;
}

bool Programs::Contours::next(std::string_view &text, std::uint64_t &line) {
    if (!in || !rdline(*in)) return false;
    // The program ends at the next O line or '%' line.
    if (started && leadkind(in->line)) return false;
    started = true;
    at++;
    text = in->line;
    line = as ? as : at;
    return true;
}

std::string Programs::notices() const {
    char nest[80];
    std::snprintf(nest, sizeof nest, "subprogram calls nested deeper than %d levels", maxnest);
    char bound[80];
    std::snprintf(bound, sizeof bound, "drawings stopped after %llu calls and jumps",
                  static_cast<unsigned long long>(jumpbound));
    return noticeline(unfound, "calls of programs that are nowhere passed over") +
           noticeline(noseq, "calls and returns to sequence numbers that are nowhere passed over") +
           noticeline(mainreturn, "M99 in the main program", ": a control runs it again from the start, drawn once") +
           noticeline(deep, nest, ": the control stops with an alarm, the drawing there") +
           noticeline(runaway, bound, ": the program calls or jumps for ever");
}
