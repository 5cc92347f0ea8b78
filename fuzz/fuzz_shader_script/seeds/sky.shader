env/skyfog
{
	skyparms env/sky 256 -
	fogparms ( 0.5 0.2 0.1 ) 300
	sort 20
	{ map $whiteimage
	  rgbgen colorwave ( 1 0.5 0 ) noise 0 1 0 1
	  alphagen portal 128
	  tcgen vector ( 0.01 0 0 0 ) ( 0 0.01 0 0 ) }
}
broken nopicmip }
{ deformvertexes bulge 3 4 5
  deformvertexes move (0 0 1) square 0 5 0 1
  { videomap intro.roq } { clampmap textures/b
  alphafunc ge128 depthfunc equal detail
