// The magnifier's fragment stage, by distance from uCenter in quad units: inside the lens the capture,
// at its edge a border band uInnerMagnifierWidth wide in uInnerMagnifierColor whose outer quarter is
// uOutterMagnifierColor (a dark rim that keeps the border visible on light screens), outside the lens
// uBackgroundColor. The program puts the version line in front of this text.
//
// The edges are hard on purpose: the capture is opaque, so every fragment is either opaque or fully
// transparent and the blended pixels stay valid premultiplied colour for the compositor.

in vec2 quadPosition;
in vec2 texcoord;

uniform sampler2D diffuseTexture;
uniform vec2 uCenter;
uniform float uRadius;
uniform float uInnerMagnifierWidth;
uniform vec4 uInnerMagnifierColor;
uniform vec4 uOutterMagnifierColor;
uniform vec4 uBackgroundColor;

out vec4 fragColor;

void main()
{
    float d = distance(quadPosition, uCenter);
    if (uRadius <= 0.0 || d > uRadius) {
        fragColor = uBackgroundColor;
    } else if (d > uRadius - 0.25 * uInnerMagnifierWidth) {
        fragColor = uOutterMagnifierColor;
    } else if (d > uRadius - uInnerMagnifierWidth) {
        fragColor = uInnerMagnifierColor;
    } else {
        fragColor = texture(diffuseTexture, texcoord);
    }
}
