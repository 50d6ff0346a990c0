// Mandos del sustituto del driver que usan las pruebas.
#pragma once

extern "C" {
int cuLaunchHostFunc(void* flujo, void (*funcion)(void*), void* datos);
void sustituto_rechazar(int codigo);
void sustituto_esperar(void* flujo);
void sustituto_ultima(void (**funcion)(void*), void** datos);
}
