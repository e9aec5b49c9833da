// The circle's vertex stage. The program puts the version line in front of this text.
// The quad's model position travels on to the fragment stage, where the ring is measured in the same
// units as uCenter and the radii (quad units: gl/QuadSpace.h).

in vec3 inPosition;

uniform mat4 modelViewProjectionMatrix;

out vec2 quadPosition;

void main()
{
    quadPosition = inPosition.xy;
    gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0);
}
