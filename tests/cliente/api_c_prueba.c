/* Uso de zelvar.h desde un programa en C puro, enlazado con libzelvar.so. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zelvar/zelvar.h"

/* Counts failed checks; main turns any non-zero count into exit status 1. */
static int fallos = 0;

/* A failed check does not stop the program; it prints file, line and condition text, so every
   later check still runs. */
#define COMPROBAR(cond)                                                  \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: falla %s\n", __FILE__, __LINE__, #cond); \
            ++fallos;                                                    \
        }                                                                \
    } while (0)

int main(void) {
    char error[128];
    /* An address list made only of separators is refused with this exact message. */
    Cliente* c = crear_cliente(";;", error, (int)sizeof error);
    COMPROBAR(c == NULL);
    COMPROBAR(strcmp(error, "dirección vacía") == 0);

    c = crear_cliente("unix:/nada/agente.sock", error, (int)sizeof error);
    COMPROBAR(c == NULL);
    /* 44 is the byte length of the expected prefix; the text after it depends on the system error. */
    COMPROBAR(strncmp(error, "no se puede conectar con /nada/agente.sock: ", 44) == 0);

    char intacto[4] = "abc";
    /* With a zero-size error buffer, nothing may be written to it. */
    COMPROBAR(crear_cliente("", intacto, 0) == NULL);
    COMPROBAR(strcmp(intacto, "abc") == 0);

    int64_t ids[2] = {1, 2};
    uint8_t destino[2];
    COMPROBAR(traer_filas(NULL, ids, 2, 0, 10, destino, error, (int)sizeof error) == -1);
    /* Destroying a null client must be accepted. */
    destruir_cliente(NULL);
    printf(fallos == 0 ? "api en C: bien\n" : "api en C: %d fallos\n", fallos);
    return fallos == 0 ? 0 : 1;
}
