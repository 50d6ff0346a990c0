// Apoyo de los objetivos de fuzzing de las líneas de órdenes: parte la entrada en argumentos
// por sus bytes 0, como llegarían en argv.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelvar::prueba {

// Los argumentos de una entrada y su argv (terminado en nulo, como el de main).
class ArgumentosFuzz {
public:
    ArgumentosFuzz(const std::uint8_t* datos, std::size_t tam) {
        std::string actual;
        for (std::size_t i = 0; i < tam; ++i) {
            if (datos[i] == 0) {
                textos_.push_back(actual);
                actual.clear();
            } else {
                actual.push_back(static_cast<char>(datos[i]));
            }
        }
        if (tam > 0) textos_.push_back(actual);
        for (const std::string& t : textos_) argv_.push_back(t.c_str());
        argv_.push_back(nullptr);
    }
    ArgumentosFuzz(const ArgumentosFuzz&) = delete;
    ArgumentosFuzz& operator=(const ArgumentosFuzz&) = delete;

    int argc() const { return static_cast<int>(textos_.size()); }
    const char* const* argv() const { return argv_.data(); }

private:
    std::vector<std::string> textos_;
    std::vector<const char*> argv_;
};

// Falla de una comprobación de un objetivo de fuzzing: lo dice y aborta (libFuzzer guarda la entrada).
[[noreturn]] inline void romper_fuzz(const char* objetivo, const std::string& que) {
    std::fprintf(stderr, "%s: %s\n", objetivo, que.c_str());
    std::abort();
}

}  // namespace zelvar::prueba
