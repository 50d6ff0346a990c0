/*
 * Programa de fuera del árbol que usa libzelvar instalada, como lo haría un usuario.
 *   consumidor --version        la versión de la biblioteca cargada
 *   consumidor DIRECCION ID...  una línea "<id> <fila en hexadecimal>" por id, en el orden dado
 * Sale con 1 si la cabecera y la biblioteca no dicen la misma versión o si falla una petición.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zelvar/zelvar.h>

static int version_coincide(void) {
    char cabecera[64];
    snprintf(cabecera, sizeof cabecera, "%d.%d.%d", ZELVAR_VERSION_MAJOR, ZELVAR_VERSION_MINOR, ZELVAR_VERSION_PATCH);
    if (strcmp(cabecera, zelvar_version()) != 0) {
        fprintf(stderr, "cabecera %s, biblioteca %s\n", cabecera, zelvar_version());
        return 0;
    }
    return 1;
}

static int leer_ids(int cuantos, char** textos, int64_t* ids) {
    for (int i = 0; i < cuantos; ++i) {
        char* fin = NULL;
        errno = 0;
        ids[i] = strtoll(textos[i], &fin, 10);
        if (fin == textos[i] || *fin != '\0' || errno != 0) {
            fprintf(stderr, "id no válido: %s\n", textos[i]);
            return 0;
        }
    }
    return 1;
}

static int pedir(const char* direccion, int cuantos, char** textos) {
    char error[512];
    Cliente* c = crear_cliente(direccion, error, sizeof error);
    if (c == NULL) {
        fprintf(stderr, "crear_cliente: %s\n", error);
        return 1;
    }
    uint32_t ancho = 0;
    int64_t* ids = malloc(sizeof(int64_t) * (size_t)cuantos);
    unsigned char* filas = NULL;
    int estado = 1;
    if (ids != NULL && info_tabla(c, NULL, &ancho, NULL, NULL) == 0 && leer_ids(cuantos, textos, ids)) {
        filas = malloc((size_t)ancho * (size_t)cuantos);
        if (filas != NULL &&
            traer_filas(c, ids, (uint64_t)cuantos, 0, INT64_MAX, filas, error, sizeof error) == 0) {
            for (int i = 0; i < cuantos; ++i) {
                printf("%" PRId64 " ", ids[i]);
                for (uint32_t b = 0; b < ancho; ++b) printf("%02x", filas[(size_t)i * ancho + b]);
                printf("\n");
            }
            estado = 0;
        } else {
            fprintf(stderr, "traer_filas: %s\n", filas == NULL ? "sin memoria" : error);
        }
    }
    free(filas);
    free(ids);
    destruir_cliente(c);
    return estado;
}

int main(int argc, char** argv) {
    if (!version_coincide()) return 1;
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return puts(zelvar_version()) < 0;
    if (argc < 3) {
        fprintf(stderr, "uso: %s --version | DIRECCION ID...\n", argv[0]);
        return 2;
    }
    return pedir(argv[1], argc - 2, argv + 2);
}
