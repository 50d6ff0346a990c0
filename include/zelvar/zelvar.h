/*
 * zelvar: filas de la tabla PLE para los procesos de una máquina.
 *
 * Interfaz en C de libzelvar. Un Cliente habla con el agente local ("unix:<ruta del socket>")
 * o directamente con un servidor de filas ("host:puerto", "[v6]:puerto"), lee primero la caché
 * compartida de la máquina y pide el resto a su par. Todas las funciones se pueden llamar desde
 * cualquier hilo; las peticiones de un mismo Cliente se atienden de una en una.
 *
 * Búferes de error: donde una función recibe `error` y `tam_error`, escribe en él el motivo de
 * un fallo como texto terminado en cero, de como mucho tam_error - 1 bytes; no escribe nada si
 * `error` es nulo o `tam_error` no es positivo. Ninguna función deja escapar una excepción.
 *
 * fork(): un Cliente creado antes de fork() se puede usar en el hijo (y en el padre, a la vez).
 * La primera petición del hijo con él cierra la conexión heredada sin tocar la del padre (solo
 * close: ni shutdown ni nada enviado por ella) y la siguiente petición que necesite al par
 * conecta de nuevo; la caché compartida que ya tenía proyectada sigue valiendo. Las cuentas de
 * cuentas_cliente empiezan de cero en el hijo. fork() espera a que terminen las peticiones en
 * curso de todos los Clientes del proceso (las de otros hilos y las de funciones de host
 * encoladas en flujos), de modo que el hijo hereda cada Cliente entero y libre; por eso no se
 * debe llamar a fork() desde dentro de una petición (por ejemplo, desde una función de host del
 * mismo proceso que esté sirviendo una), que se quedaría esperándose a sí misma. Un Cliente
 * heredado no se comparte entre padre e hijo: cada uno usa su copia, con su propia conexión.
 */
#ifndef ZELVAR_ZELVAR_H
#define ZELVAR_ZELVAR_H

#include <stdint.h>

/* Versión de esta cabecera (mayor.menor.parche). Un mismo mayor no rompe programas ya
 * compilados (SONAME libzelvar.so.0); zelvar_version() dice la de la biblioteca cargada. */
#define ZELVAR_VERSION_MAJOR 0
#define ZELVAR_VERSION_MINOR 2
#define ZELVAR_VERSION_PATCH 0

#ifdef __cplusplus
namespace zelvar {
struct Cliente;
}
typedef zelvar::Cliente Cliente;
extern "C" {
#else
/* Opaco: solo se maneja por puntero. */
typedef struct Cliente Cliente;
#endif

/* Versión de la biblioteca cargada, "mayor.menor.parche" (p. ej. "0.2.0"): texto estático que no
 * se libera. Puede diferir de las macros ZELVAR_VERSION_* si el programa se compiló con otra
 * cabecera. */
const char* zelvar_version(void);

/*
 * Crea un Cliente conectado. `direcciones`: una o varias direcciones separadas por ';' (los
 * trozos vacíos se ignoran), que se prueban en orden hasta que una contesta; nulo cuenta como
 * vacío. Ajustes del entorno: ZELVAR_ESPERA_MS, ZELVAR_ESPERA_LOCAL_MS, ZELVAR_CONEXION_MS,
 * ZELVAR_DEGRADAR (véase el README).
 * Devuelve el Cliente, o NULL con el motivo en `error` ("dirección vacía", las razones de cada
 * dirección separadas por "; ", o "error interno (sin memoria)").
 */
Cliente* crear_cliente(const char* direcciones, char* error, int tam_error);

/*
 * Identidad de la tabla servida, según el último INFO del Cliente: `filas` (número de filas),
 * `ancho` (bytes por fila), `escala` (los 16 bits del factor BF16) y `huella` (huella de 64 bits
 * de la tabla). Cualquiera de los punteros de salida puede ser nulo. Devuelve 0; con `cliente`
 * nulo devuelve -1 y no escribe en ninguno.
 */
int info_tabla(Cliente* cliente, uint64_t* filas, uint32_t* ancho, uint16_t* escala, uint64_t* huella);

/* Cierra la conexión, suelta la caché y libera el Cliente. Acepta NULL. Ningún otro hilo debe
 * estar usando el Cliente. */
void destruir_cliente(Cliente* cliente);

/*
 * Trae las filas de `ids` (`cuantas` ids con signo de 64 bits, en cualquier orden, con
 * repeticiones) a `destino`, que debe tener cuantas × ancho bytes: la fila del id i queda en
 * destino + i × ancho. Solo se traen los ids con desde <= id < min(hasta, filas); las demás
 * posiciones reciben ceros. `desde` < 0 cuenta como 0.
 * Devuelve 0 cuando escribió todas las posiciones. Si el par no contesta y el funcionamiento
 * degradado está activo (ZELVAR_DEGRADAR distinto de 0, lo normal), las filas que faltan van con
 * ceros, se avisa por la salida de error estándar y también devuelve 0. Devuelve -1 con el motivo
 * en `error` si falló (entonces todo `destino` queda a ceros).
 * Con un agente local ("unix:") que no está (sin fichero de socket, o que rehúsa la conexión,
 * como mientras se reinicia), cada llamada vuelve a intentar conectar: no cuesta nada. Tras un
 * plazo vencido, o con un servidor por TCP, no se reintenta antes de 5 s.
 */
int traer_filas(Cliente* cliente, const int64_t* ids, uint64_t cuantas, int64_t desde, int64_t hasta,
                void* destino, char* error, int tam_error);

/*
 * De dónde salió lo que recibió cada posición del destino de una petición. Se cuenta por
 * posición de la lista de quien llama (un id repetido cuenta tantas veces como aparece).
 */
typedef struct CuentasFilas {
  uint64_t de_cache;             /* filas copiadas de la caché compartida */
  uint64_t del_par;              /* filas recibidas del agente o servidor */
  uint64_t ceros_sin_respuesta;  /* a cero porque nadie pudo darlas (modo degradado) */
  uint64_t ceros_fuera_de_tabla; /* a cero porque su id está fuera de la tabla */
} CuentasFilas;

/*
 * La misma petición que traer_filas (mismos resultados en `destino` y mismo valor devuelto) que
 * además cuenta en `cuentas` de dónde salió cada posición. `cuentas` puede ser nulo.
 * - ceros_fuera_de_tabla: posiciones cuyo id no cumple max(desde, 0) <= id < min(hasta, filas)
 *   (negativo, más allá de la tabla o fuera de [desde, hasta) que pidió quien llama).
 * - de_cache / del_par: el resto, según la fila saliera de la caché compartida o del par.
 * - ceros_sin_respuesta: posiciones en rango que quedaron a cero porque el par no las entregó.
 * Con 0, las cuatro suman `cuantas`. Con -1 todo `destino` queda a ceros: de_cache y del_par
 * valen 0, ceros_fuera_de_tabla cuenta las posiciones fuera de rango y ceros_sin_respuesta el
 * resto (también suman `cuantas`), salvo con `cliente` nulo, que deja las cuatro a 0.
 * La simulación de pérdidas (ZELVAR_PERDIDAS) no cambia las cuentas: cuentan de dónde salió la
 * fila, no lo que la simulación escribió en su lugar.
 */
int traer_filas_con_cuentas(Cliente* cliente, const int64_t* ids, uint64_t cuantas, int64_t desde, int64_t hasta,
                            void* destino, CuentasFilas* cuentas, char* error, int tam_error);

/*
 * Sumas de las cuentas de todas las peticiones del Cliente desde que se creó (traer_filas,
 * traer_filas_con_cuentas y las encoladas en flujos, también las que devolvieron -1); en el hijo
 * de un fork(), desde el fork(). Devuelve 0, o -1 si `cliente` o `cuentas` es nulo.
 */
int cuentas_cliente(Cliente* cliente, CuentasFilas* cuentas);

/*
 * Petición en el orden de un flujo de CUDA. `FlujoCuda` es el manejador del flujo tal como lo da
 * el driver (se pasa sin tocar); `ZelvarFuncionHost` tiene la forma de una función de host del
 * driver: recibe una dirección y no devuelve nada. No hace falta ninguna cabecera de CUDA: el
 * driver ("libcuda.so.1") se busca una sola vez por proceso, en tiempo de ejecución.
 */
typedef void* FlujoCuda;
typedef void (*ZelvarFuncionHost)(void* datos);

/*
 * Encola en `flujo` una petición como la de traer_filas (mismos `ids`, `cuantas`, `desde`, `hasta`
 * y `destino`, que debe ser memoria que el host pueda escribir) y vuelve enseguida; la petición se
 * hace cuando el flujo llega a ese punto, leyendo los ids en ese momento. `ids`, `destino` y el
 * Cliente deben seguir válidos hasta entonces. Con `conservar` distinto de 0 el registro de la
 * petición no se libera nunca, para que el driver pueda ejecutarla varias veces.
 * Devuelve 0 si quedó encolada, o -1 con el motivo en `error` ("no se encuentra cuLaunchHostFunc
 * en libcuda.so.1", "sin memoria para encolar", "cuLaunchHostFunc devolvió <código>").
 * Los fallos de la petición misma se cuentan en errores_en_flujo.
 */
int traer_filas_en_flujo(Cliente* cliente, FlujoCuda flujo, const int64_t* ids, uint64_t cuantas, int64_t desde,
                         int64_t hasta, void* destino, int conservar, char* error, int tam_error);

/*
 * Número de peticiones encoladas en flujos que han fallado desde que empezó el proceso (de
 * cualquier Cliente), y el motivo del último fallo en `error` (vacío si no hubo ninguno).
 */
uint64_t errores_en_flujo(char* error, int tam_error);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAR_ZELVAR_H */
