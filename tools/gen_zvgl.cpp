// Writes unix/zvgl_list.h, the engine's list of the 336 OpenGL 1.1 functions,
// from the system's <GL/gl.h> (Mesa's header from libgl-dev): every function
// declared before the header's OpenGL 1.2 section, in ASCII order of the names.
//
// Each line is
//   ZVGL_FN(return type, name without "gl", (parameters), (argument names),
//           "argument kinds", (log line format, log arguments))
// with one kind letter per argument: e enumerant or bit field, b boolean,
// i signed integer, u unsigned integer, f float, d double, p pointer. Fifteen
// functions log their arguments; the rest log their name only.
//
// Usage: gen_zvgl GL_H OUT            writes the list
//        gen_zvgl --check GL_H FILE   exits 1 when FILE differs from the list

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFunctionCount = 336;

struct Param {
    std::string type, name;
    char kind;
};

struct Function {
    std::string ret, name;  // name with its "gl"
    std::vector<Param> params;
};

// The lines of the functions whose arguments go into the call log; the
// arguments are printed in order (glColor4fv prints its array's elements).
const std::map<std::string, std::string> kArgumentLines = {
    {"glAlphaFunc", "glAlphaFunc( 0x%x, %f )\\n"},
    {"glBegin", "glBegin( 0x%x )\\n"},
    {"glBindTexture", "glBindTexture( 0x%x, %u )\\n"},
    {"glBlendFunc", "glBlendFunc( 0x%x, 0x%x )\\n"},
    {"glCallList", "glCallList( %u )\\n"},
    {"glColor4f", "glColor4f( %f,%f,%f,%f )\\n"},
    {"glColor4fv", "glColor4fv( %f,%f,%f,%f )\\n"},
    {"glDisable", "glDisable( 0x%x )\\n"},
    {"glEnable", "glEnable( 0x%x )\\n"},
    {"glHint", "glHint( 0x%x, 0x%x )\\n"},
    {"glPolygonMode", "glPolygonMode( 0x%x, 0x%x )\\n"},
    {"glTexEnvf", "glTexEnvf( 0x%x, 0x%x, %f )\\n"},
    {"glTexEnvi", "glTexEnvi( 0x%x, 0x%x, 0x%x )\\n"},
    {"glTexParameterf", "glTexParameterf( 0x%x, 0x%x, %f )\\n"},
    {"glTexParameteri", "glTexParameteri( 0x%x, 0x%x, 0x%x )\\n"},
};

std::string Trim(const std::string &s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Runs of blanks become one blank; "T *" and "T*" read alike.
std::string Squeeze(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    return Trim(out);
}

bool Fail(const std::string &what) {
    std::fprintf(stderr, "gen_zvgl: %s\n", what.c_str());
    return false;
}

bool KindOf(const std::string &type, char *kind) {
    if (type.find('*') != std::string::npos) {
        *kind = 'p';
        return true;
    }
    std::string base = type;
    if (base.rfind("const ", 0) == 0)
        base = base.substr(6);
    static const std::map<std::string, char> kinds = {
        {"GLenum", 'e'},   {"GLbitfield", 'e'}, {"GLboolean", 'b'}, {"GLfloat", 'f'}, {"GLclampf", 'f'},
        {"GLdouble", 'd'}, {"GLclampd", 'd'},   {"GLint", 'i'},     {"GLsizei", 'i'}, {"GLshort", 'i'},
        {"GLbyte", 'i'},   {"GLuint", 'u'},     {"GLushort", 'u'},  {"GLubyte", 'u'},
    };
    const auto it = kinds.find(Trim(base));
    if (it == kinds.end())
        return false;
    *kind = it->second;
    return true;
}

// One "GLAPI ret GLAPIENTRY glName( params );" declaration.
bool ParseDeclaration(const std::string &text, Function *fn) {
    const std::string decl = Squeeze(text);
    const std::string head = "GLAPI ";
    const std::size_t entry = decl.find(" GLAPIENTRY ");
    const std::size_t open = decl.find('(');
    const std::size_t close = decl.rfind(')');
    if (decl.rfind(head, 0) != 0 || entry == std::string::npos || open == std::string::npos ||
        close == std::string::npos || close < open)
        return Fail("cannot read: " + decl);
    fn->ret = Trim(decl.substr(head.size(), entry - head.size()));
    fn->name = Trim(decl.substr(entry + 12, open - entry - 12));
    const std::string params = Trim(decl.substr(open + 1, close - open - 1));
    if (fn->name.rfind("gl", 0) != 0)
        return Fail("not a gl function: " + decl);
    if (params.empty() || params == "void")
        return true;
    std::stringstream list(params);
    std::string item;
    while (std::getline(list, item, ',')) {
        item = Trim(item);
        std::size_t end = item.size();
        std::size_t start = end;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(item[start - 1])) || item[start - 1] == '_'))
            start--;
        Param p;
        p.name = item.substr(start, end - start);
        p.type = Squeeze(item.substr(0, start));
        if (p.name.empty() || p.type.empty())
            return Fail("unnamed parameter in " + fn->name);
        if (!KindOf(p.type, &p.kind))
            return Fail("unknown type " + p.type + " in " + fn->name);
        fn->params.push_back(p);
    }
    return true;
}

bool ReadHeader(const char *path, std::vector<Function> *out) {
    std::ifstream in(path);
    if (!in)
        return Fail(std::string("cannot open ") + path);
    std::string line, pending;
    bool inDecl = false;
    while (std::getline(in, line)) {
        if (line.find("OpenGL 1.2") != std::string::npos)
            break;
        if (!inDecl && line.rfind("GLAPI ", 0) == 0)
            inDecl = true;
        if (!inDecl)
            continue;
        pending += line + " ";
        if (line.find(';') == std::string::npos)
            continue;
        Function fn;
        if (!ParseDeclaration(pending.substr(0, pending.find(';')), &fn))
            return false;
        out->push_back(fn);
        pending.clear();
        inDecl = false;
    }
    std::sort(out->begin(), out->end(),
              [](const Function &a, const Function &b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    for (std::size_t i = 1; i < out->size(); i++)
        if ((*out)[i].name == (*out)[i - 1].name)
            return Fail("declared twice: " + (*out)[i].name);
    if (out->size() != kFunctionCount)
        return Fail("found " + std::to_string(out->size()) + " functions, not " + std::to_string(kFunctionCount));
    return true;
}

bool LogLine(const Function &fn, std::string *out) {
    const auto it = kArgumentLines.find(fn.name);
    if (it == kArgumentLines.end()) {
        *out = "(\"" + fn.name + "\\n\")";
        return true;
    }
    std::vector<std::string> printed;
    if (fn.name == "glColor4fv") {
        for (int i = 0; i < 4; i++)
            printed.push_back(fn.params.at(0).name + "[" + std::to_string(i) + "]");
    } else {
        for (const Param &p : fn.params)
            printed.push_back(p.name);
    }
    std::size_t conversions = 0;
    for (std::size_t at = it->second.find('%'); at != std::string::npos; at = it->second.find('%', at + 1))
        conversions++;
    if (conversions != printed.size())
        return Fail("log line of " + fn.name + " does not fit its arguments");
    *out = "(\"" + it->second + "\"";
    for (const std::string &p : printed)
        *out += ", " + p;
    *out += ")";
    return true;
}

bool Generate(const std::vector<Function> &fns, std::string *text) {
    std::string &t = *text;
    t = "// Generated by tools/gen_zvgl from the system's <GL/gl.h>; do not edit.\n"
        "// The 336 OpenGL 1.1 functions in ASCII order of their names:\n"
        "// ZVGL_FN(return type, name without \"gl\", (parameters), (arguments),\n"
        "//         \"argument kinds\", (call log format, log arguments))\n"
        "// Kinds: e enumerant or bit field, b boolean, i signed, u unsigned, f float,\n"
        "// d double, p pointer.\n"
        "// No include guard: each includer defines ZVGL_FN for its own expansion.\n";
    for (const Function &fn : fns) {
        std::string params, args, kinds, log;
        for (const Param &p : fn.params) {
            params += (params.empty() ? "" : ", ") + p.type + (p.type.back() == '*' ? "" : " ") + p.name;
            args += (args.empty() ? "" : ", ") + p.name;
            kinds += p.kind;
        }
        if (!LogLine(fn, &log))
            return false;
        t += "ZVGL_FN(" + fn.ret + ", " + fn.name.substr(2) + ", (" + params + "), (" + args + "), \"" + kinds +
             "\", " + log + ")\n";
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const bool check = argc == 4 && std::strcmp(argv[1], "--check") == 0;
    if (!check && argc != 3) {
        std::fprintf(stderr, "usage: gen_zvgl GL_H OUT | gen_zvgl --check GL_H FILE\n");
        return 2;
    }
    const char *header = argv[check ? 2 : 1];
    const char *file = argv[check ? 3 : 2];
    std::vector<Function> fns;
    std::string text;
    if (!ReadHeader(header, &fns) || !Generate(fns, &text))
        return 1;
    if (check) {
        std::ifstream in(file, std::ios::binary);
        const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (have != text) {
            std::fprintf(stderr, "gen_zvgl: %s is not the list of %s; regenerate it\n", file, header);
            return 1;
        }
        return 0;
    }
    std::ofstream out(file, std::ios::binary);
    out << text;
    return out.good() ? 0 : 1;
}
