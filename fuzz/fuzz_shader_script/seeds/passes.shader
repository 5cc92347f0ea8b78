textures/base/wall
{
	cull none
	deformVertexes wave 100 sin 0 2 0 0.5
	deformVertexes autosprite2
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/a.tga
		blendFunc GL_DST_COLOR GL_ZERO
		tcMod turb 0 0.25 0 1
		tcMod scroll 0.5 0
		tcMod rotate 30
		tcMod stretch sin 1 0.2 0 0.5
	}
	{
		animMap 4 textures/a textures/b
		blendfunc add
		rgbGen wave triangle 0 1 0 2
		alphaGen dot 0.2 0.8
		tcGen environment
	}
}
