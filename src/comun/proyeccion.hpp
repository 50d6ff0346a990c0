// Los primeros bytes de un fichero abierto, en memoria y de solo lectura: proyectados del
// fichero o copiados a memoria anónima.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvar {

// Cómo se leerá una proyección: filas sueltas al azar (sin lectura anticipada) o todo, con las
// páginas cargadas ya al proyectar.
enum class Acceso { al_azar, precargado };

class Proyeccion {
public:
    Proyeccion() = default;
    // Proyecta (compartida, solo lectura) los `largo` primeros bytes de `fd` para el `acceso`
    // dicho. `largo` puede pasar del final actual del fichero. Lanza std::runtime_error "no se
    // puede proyectar <ruta>: <razón>" si falla.
    Proyeccion(int fd, std::size_t largo, const char* ruta, Acceso acceso = Acceso::al_azar);

    // Copia los `largo` primeros bytes de `fd` en memoria anónima propia, de solo lectura una vez
    // llena. Lanza std::runtime_error "la tabla <ruta> (<n> B) no cabe en la memoria de la
    // máquina (<m> B)", "no hay memoria para copiar <ruta> (<n> B): <razón>", "no se puede leer
    // <ruta>: <razón>" o, si el fichero mide menos de `largo`, "no se puede leer <ruta>: acaba en
    // el byte <k> y sus filas llegan al <largo>".
    static Proyeccion copia_en_memoria(int fd, std::size_t largo, const char* ruta);
    Proyeccion(Proyeccion&& otra) noexcept;
    Proyeccion& operator=(Proyeccion&& otra) noexcept;
    Proyeccion(const Proyeccion&) = delete;
    Proyeccion& operator=(const Proyeccion&) = delete;
    ~Proyeccion();

    const std::uint8_t* datos() const { return datos_; }
    std::size_t largo() const { return largo_; }

private:
    Proyeccion(const std::uint8_t* datos, std::size_t largo) : datos_(datos), largo_(largo) {}
    void liberar() noexcept;

    const std::uint8_t* datos_ = nullptr;
    std::size_t largo_ = 0;
};

}  // namespace zelvar
