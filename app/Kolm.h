// Kolm: the collaborative application's world, camera, lights, frame loop and keys.
#ifndef KOLM_H
#define KOLM_H

#include "Orla_CGeometricObject.h"

extern Orla_CGeometricObject* RootObject;
extern Orla_CGeometricObject* CubeObject;
extern Orla_CGeometricObject* FloorObject;
extern Orla_CGeometricObject* UserObject;
extern Orla_CGeometricObject* TargetObject;
extern Orla_CGeometricObject* HandObject;
extern Orla_CGeometricObject* PointerObject;
extern Orla_CGeometricObject* PartnerObject;
extern int MyID;
extern double PartnerRotY;
extern double UserRotY;
extern float WindowRatio;

extern float Vermelho[3];
extern float Azul[3];
extern float Verde[3];
extern float Amarelo[3];
extern float Marron[3];
extern float Laranja[3];
extern float Rosa[3];
extern float Roxo[3];
extern float Ciano[3];
extern float Lima[3];
extern float Turquesa[3];
extern float Celeste[3];

void InitGL();
void SetupTheUser();
void display();
void reshape(int width, int height);
void PosicUser();
void DefineLight();
void DrawCube();
int DrawTest(void* data);
// Queues an avatar, seen through the present matrices, for DrawTheCrowd.
int DrawAvatar(void* data);
// Draws the avatars queued since it last ran: once a frame, after the scene.
void DrawTheCrowd();
void keyboard(unsigned char key, int x, int y);
void specialFunc(int key, int x, int y);
void UpdateRemoteData();

#endif
