// Anotaciones para el análisis de seguridad de hilos de clang (-Wthread-safety): dicen qué
// mutex guarda cada campo y qué mutex debe tener tomado quien llama a una función. Con clang el
// compilador las comprueba; con cualquier otro compilador se quedan en nada.
#pragma once

#if defined(__clang__)
#define ZELVAR_ATRIBUTO_HILOS(x) __attribute__((x))
#else
#define ZELVAR_ATRIBUTO_HILOS(x)
#endif

// La clase es una capacidad (un mutex): se puede tomar y soltar.
#define ZELVAR_CAPACIDAD(nombre) ZELVAR_ATRIBUTO_HILOS(capability(nombre))

// La clase toma una capacidad al construirse y la suelta al destruirse (guarda con ámbito).
#define ZELVAR_CON_AMBITO ZELVAR_ATRIBUTO_HILOS(scoped_lockable)

// El campo solo se lee o escribe con `m` tomado.
#define ZELVAR_GUARDADO_POR(m) ZELVAR_ATRIBUTO_HILOS(guarded_by(m))

// Lo apuntado por el campo (no el puntero) solo se toca con `m` tomado.
#define ZELVAR_APUNTADO_GUARDADO_POR(m) ZELVAR_ATRIBUTO_HILOS(pt_guarded_by(m))

// Quien llama a la función debe tener tomadas las capacidades dadas (y las sigue teniendo).
#define ZELVAR_REQUIERE(...) ZELVAR_ATRIBUTO_HILOS(requires_capability(__VA_ARGS__))

// Quien llama NO debe tener tomadas las capacidades dadas (la función las toma).
#define ZELVAR_EXCLUYE(...) ZELVAR_ATRIBUTO_HILOS(locks_excluded(__VA_ARGS__))

// La función toma las capacidades dadas (sin argumentos: la del propio objeto) y vuelve con ellas.
#define ZELVAR_TOMA(...) ZELVAR_ATRIBUTO_HILOS(acquire_capability(__VA_ARGS__))

// La función intenta tomarlas; las tiene si devuelve `exito`.
#define ZELVAR_INTENTA_TOMAR(...) ZELVAR_ATRIBUTO_HILOS(try_acquire_capability(__VA_ARGS__))

// La función suelta las capacidades dadas (sin argumentos: la del propio objeto).
#define ZELVAR_SUELTA(...) ZELVAR_ATRIBUTO_HILOS(release_capability(__VA_ARGS__))

// A partir de la llamada, el análisis da por tomadas las capacidades dadas (no toma nada).
#define ZELVAR_AFIRMA(...) ZELVAR_ATRIBUTO_HILOS(assert_capability(__VA_ARGS__))

// La función devuelve una referencia a la capacidad `m`.
#define ZELVAR_DEVUELVE_CAPACIDAD(m) ZELVAR_ATRIBUTO_HILOS(lock_returned(m))

// La función queda fuera del análisis. Solo para lo que el análisis no puede expresar; un
// comentario al lado dice por qué es seguro.
#define ZELVAR_SIN_ANALISIS_DE_HILOS ZELVAR_ATRIBUTO_HILOS(no_thread_safety_analysis)
